// The crash test: a host process (facade_crash_child) is killed with SIGKILL at a random point of
// the library's work, again and again on the same root, each life capturing new photos; a last
// life finishes what is left. Then every photo whose capture completed must have been published,
// always as the same one picture, each published picture must be a whole JPEG, and the asset table
// must be empty. A kill between the host's record of a publication and the library's own record
// of it may publish the same picture again (the host sees the same path twice); a second,
// different picture for one photo, or a photo never published, is a fault.
//
//   facade_crash_test CHILD CONFIG SEED KILLS
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DiskChecks.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> ReadLines(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Runs the child and returns its wait status.
int RunChild(const std::string& child, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(child.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(child.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s CHILD CONFIG SEED KILLS\n", argv[0]);
        return 2;
    }
    const std::string child = argv[1];
    const std::string config = fs::absolute(argv[2]).string();
    const unsigned seed = static_cast<unsigned>(strtoul(argv[3], nullptr, 10));
    const int kills = atoi(argv[4]);

    std::string pattern = (fs::temp_directory_path() / "kelvora-crash-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    std::mt19937 random(seed);
    int failures = 0;
    int killed = 0;
    long lines = 1500;  // a first guess of a life's log lines; each finished life tells its own

    for (int run = 0; run < kills; ++run) {
        const long killAt = std::uniform_int_distribution<long>(1, lines)(random);
        const int status = RunChild(child, {root.string(), config, std::to_string(run), std::to_string(killAt), "2"});
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
            ++killed;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "seed %u run %d (kill at line %ld): child ended with status %d\n", seed, run, killAt,
                    status);
            ++failures;
        }
        const std::vector<std::string> counts = ReadLines(root / "host/lines");
        if (!counts.empty()) {
            lines = std::max(100L, atol(counts.back().c_str()));
        }
    }
    const int status = RunChild(child, {root.string(), config, std::to_string(kills), "0", "0"});
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "seed %u: the last life did not finish (status %d)\n", seed, status);
        ++failures;
    }

    // Published paths by photo name (the file name up to its suffix).
    std::map<std::string, std::set<std::string>> published;
    for (const std::string& path : ReadLines(root / "host/published")) {
        const std::string file = fs::path(path).filename().string();
        const size_t end = std::min({file.find("_ENHANCE"), file.find("_ORIGIN"), file.find('.')});
        const std::string name = file.substr(0, end);
        published[name].insert(path);
    }
    for (const std::string& name : ReadLines(root / "host/captured")) {
        auto found = published.find(name);
        if (found == published.end()) {
            fprintf(stderr, "seed %u: %s was captured but never published\n", seed, name.c_str());
            ++failures;
        }
    }
    for (const auto& [name, paths] : published) {
        if (paths.size() != 1) {
            fprintf(stderr, "seed %u: %s published as %zu different pictures\n", seed, name.c_str(), paths.size());
            ++failures;
        }
        for (const std::string& path : paths) {
            if (!kelvora_test::IsCompleteJpeg(path)) {
                fprintf(stderr, "seed %u: %s is not a whole JPEG\n", seed, path.c_str());
                ++failures;
            }
        }
    }
    const int rows = kelvora_test::RowsLeft((root / "data/data/com.lumvex.systemserver/camera/media_asset.db").string());
    if (rows != 0) {
        fprintf(stderr, "seed %u: %d rows left in the asset table\n", seed, rows);
        ++failures;
    }
    printf("seed %u: %d lives killed of %d, %zu photos published, %d faults\n", seed, killed, kills, published.size(),
           failures);
    if (failures == 0) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    } else {
        fprintf(stderr, "seed %u: root kept at %s\n", seed, root.c_str());
    }
    return failures == 0 ? 0 : 1;
}
