/*
 * Rebuilds a directory tree from the records kept in a shadow directory. RestoreDurable reads the
 * root's key, and Build then walks the listings from that key, recursing for directories and
 * copying recorded content for files. The tree grows in a staging directory beside the root and
 * replaces the root's entries only once it is complete. Failures travel up through the shared
 * error string.
 */
#include "faultfs/PowerLoss.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kelvora_test::faultfs {

namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, std::string& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    // An empty file yields an empty string and still returns true; false means the file could not
    // be opened.
    std::ostringstream text;
    text << in.rdbuf();
    data = text.str();
    return true;
}

// Makes `into` hold the durable entries of the directory whose record is `key`: a directory never
// synced since it was made is empty, a file never synced since it was created is empty.
bool Build(const fs::path& shadow, const std::string& key, const fs::path& into, std::string& error)
{
    std::string listing;
    if (!ReadFile(shadow / "dirs" / key, listing)) {
        return true;
    }
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first two spaces separate fields, so names may contain spaces: in "d 2049_17 my
        // dir" they are at 1 and 9, giving child "2049_17" and name "my dir".
        const size_t first = line.find(' ');
        const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (line.size() < 2 || second == std::string::npos) {
            error = "bad listing line in " + key + ": " + line;
            return false;
        }
        const std::string child = line.substr(first + 1, second - first - 1);
        const fs::path target = into / line.substr(second + 1);
        if (line[0] == 'd') {
            std::error_code failed;
            fs::create_directory(target, failed);
            if (failed || !Build(shadow, child, target, error)) {
                // A message set by the nested Build is kept, which relies on error being empty at
                // the start.
                error = error.empty() ? "cannot make " + target.string() + ": " + failed.message() : error;
                return false;
            }
            continue;
        }
        std::string data;
        (void)ReadFile(shadow / "data" / child, data);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out) {
            error = "cannot write " + target.string();
            return false;
        }
    }
    return true;
}

}  // namespace

bool RestoreDurable(const std::string& root, const std::string& shadow, std::string& error)
{
    error.clear();
    std::string key;
    if (!ReadFile(fs::path(shadow) / "root", key) || key.empty()) {
        error = "no root record in " + shadow;
        return false;
    }
    // The key becomes a file name under dirs, so the record's newline must go.
    while (!key.empty() && key.back() == '\n') {
        key.pop_back();
    }
    fs::path rootPath(root);
    // Without this, "/tmp/db/" would put staging inside the root, at "/tmp/db/.durable", where the
    // clearing loop would delete it.
    while (rootPath.has_filename() == false && rootPath.has_parent_path() && rootPath != rootPath.root_path()) {
        rootPath = rootPath.parent_path();
    }
    const fs::path staging = rootPath.string() + ".durable";
    std::error_code failed;
    fs::remove_all(staging, failed);
    fs::create_directory(staging, failed);
    if (failed) {
        error = "cannot make " + staging.string() + ": " + failed.message();
        return false;
    }
    // Built before anything is removed, so a bad listing leaves the root untouched.
    if (!Build(shadow, key, staging, error)) {
        return false;
    }
    for (const auto& entry : fs::directory_iterator(rootPath, failed)) {
        fs::remove_all(entry.path(), failed);
        if (failed) {
            error = "cannot clear " + entry.path().string() + ": " + failed.message();
            return false;
        }
    }
    // Renaming the top-level entries carries their whole subtrees along.
    for (const auto& entry : fs::directory_iterator(staging, failed)) {
        fs::rename(entry.path(), rootPath / entry.path().filename(), failed);
        if (failed) {
            error = "cannot move back " + entry.path().string() + ": " + failed.message();
            return false;
        }
    }
    fs::remove_all(staging, failed);
    return true;
}

}  // namespace kelvora_test::faultfs
