/*
 * Refuses a directory it may not replace, empties or creates the rest, and writes the mark file
 * last. Each failure returns at once with its text, and the empty string means success.
 */
#include "app/OutputRoot.h"

#include <fstream>
#include <system_error>

namespace KelvoraSim {

std::string ReplaceOutputRoot(const std::filesystem::path& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link is refused as not a directory, even
    // when it points to one.
    if (fs::exists(fs::symlink_status(dir, ec))) {
        if (!fs::is_directory(fs::symlink_status(dir, ec))) {
            return dir.string() + " exists and is not a directory";
        }
        if (!fs::is_empty(dir, ec) && !fs::exists(dir / kOutputRootMark, ec)) {
            return dir.string() + " is not empty and was not made by kelvora-sim; give another --root or empty it";
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
            fs::remove_all(entry.path(), ec);
            if (ec) {
                return "cannot empty " + dir.string() + ": " + ec.message();
            }
        }
    } else if (!fs::create_directories(dir, ec)) {
        return "cannot create " + dir.string() + ": " + ec.message();
    }
    std::ofstream mark(dir / kOutputRootMark);
    mark << "made by kelvora-sim; replaced at each run\n";
    if (!mark) {
        return "cannot write in " + dir.string();
    }
    return {};
}

}  // namespace KelvoraSim
