// The crash test: a host process (facade_crash_child) is killed with SIGKILL at a random point of
// the library's work, again and again on the same root, each life playing its own mix of new
// photos, camera and gallery use, deletions, hot and low-battery phases and service deaths; a last
// life finishes what is left. After every life, each photo the host's journal names was published
// as at most one picture, a whole JPEG, and a photo whose deletion the library answered was never
// published after the answer; after a life that went idle, and at the end, every photo whose
// capture completed and that the user did not delete was published, and at the end no row is
// left in the asset table. A kill between the host's record of a publication and the library's
// own record of it may publish the same picture again (the host sees the same path twice); a
// second, different picture for one photo, or a photo never published, is a fault. A photo whose
// deletion the library refused (too late) may be published or not: the user deleted it.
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

#include "CrashJournal.h"
#include "DiskChecks.h"

namespace {

namespace fs = std::filesystem;
using kelvora_test::PhotoHistory;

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

// Checks the journal after a life; `complete` when the life went idle. Returns the faults.
int CheckPhotos(const fs::path& root, unsigned seed, int run, bool complete)
{
    int faults = 0;
    auto fault = [&](const std::string& name, const std::string& what) {
        fprintf(stderr, "seed %u after life %d: %s %s\n", seed, run, name.c_str(), what.c_str());
        ++faults;
    };
    for (const auto& [name, photo] : kelvora_test::ReadJournal((root / "host/journal").string())) {
        std::set<std::string> paths;
        for (const auto& [position, path] : photo.published) {
            paths.insert(path);
            if (photo.deletion == PhotoHistory::Deletion::ANSWERED && photo.flag != 0 && position > photo.answeredAt) {
                fault(name, "was published after its deletion was answered");
            }
        }
        if (paths.size() > 1) {
            fault(name, "was published as " + std::to_string(paths.size()) + " different pictures");
        }
        for (const std::string& path : paths) {
            if (!kelvora_test::IsCompleteJpeg(path)) {
                fault(path, "is not a whole JPEG");
            }
        }
        if (complete && photo.captured && photo.deletion == PhotoHistory::Deletion::NONE && paths.empty()) {
            fault(name, "was captured but never published");
        }
        if (photo.deletion == PhotoHistory::Deletion::ANSWERED && photo.flag < 0) {
            fault(name, "had its deletion answered without a flag");
        }
    }
    return faults;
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

    for (int run = 0; run <= kills; ++run) {
        // The last life is quiet and is not killed: it finishes what the others left.
        const bool last = run == kills;
        const long killAt = last ? 0 : std::uniform_int_distribution<long>(1, lines)(random);
        const unsigned plan = last ? 0 : std::uniform_int_distribution<unsigned>(1, 1u << 30)(random);
        const int status =
            RunChild(child, {root.string(), config, std::to_string(run), std::to_string(killAt), std::to_string(plan)});
        const bool completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && !last) {
            ++killed;
        } else if (!completed) {
            fprintf(stderr, "seed %u life %d (plan %u, kill at line %ld): child ended with status %d\n", seed, run,
                    plan, killAt, status);
            ++failures;
        }
        failures += CheckPhotos(root, seed, run, completed);
        std::ifstream counts(root / "host/lines");
        for (long count = 0; counts >> count;) {
            lines = std::max(100L, count);
        }
    }

    const int rows =
        kelvora_test::RowsLeft((root / "data/data/com.lumvex.systemserver/camera/media_asset.db").string());
    if (rows != 0) {
        fprintf(stderr, "seed %u: %d rows left in the asset table\n", seed, rows);
        ++failures;
    }
    const auto photos = kelvora_test::ReadJournal((root / "host/journal").string());
    const size_t published = static_cast<size_t>(
        std::count_if(photos.begin(), photos.end(), [](const auto& entry) { return !entry.second.published.empty(); }));
    printf("seed %u: %d lives killed of %d, %zu photos published, %d faults\n", seed, killed, kills, published,
           failures);
    if (failures == 0) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    } else {
        fprintf(stderr, "seed %u: root kept at %s\n", seed, root.c_str());
    }
    return failures == 0 ? 0 : 1;
}
