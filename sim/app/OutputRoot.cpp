/*
 * Prepares the directory a run works in and keeps the list of photos captured there. A fresh run
 * empties or creates the directory and then marks it; a resumed run only checks for the mark and
 * reads the list that AppendCaptured built up.
 */
#include "app/OutputRoot.h"

#include <fstream>
#include <system_error>

namespace KelvoraSim {

std::string ReplaceOutputRoot(const std::filesystem::path& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // symlink_status does not follow links, so a link to a directory is refused below instead of
    // having its target emptied.
    if (fs::exists(fs::symlink_status(dir, ec))) {
        if (!fs::is_directory(fs::symlink_status(dir, ec))) {
            return dir.string() + " exists and is not a directory";
        }
        if (!fs::is_empty(dir, ec) && !fs::exists(dir / kOutputRootMark, ec)) {
            return dir.string() + " is not empty and was not made by kelvora-sim; give another --root or empty it";
        }
        // Removes the contents but keeps the directory itself; the old mark goes too and is
        // written anew below.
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

std::string ResumeOutputRoot(const std::filesystem::path& dir)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec) || !std::filesystem::exists(dir / kOutputRootMark, ec)) {
        return "--resume needs a root an earlier run made; " + dir.string() + " is not one";
    }
    return {};
}

std::vector<CapturedPhoto> ReadCapturedList(const std::filesystem::path& dir)
{
    std::vector<CapturedPhoto> photos;
    std::ifstream in(dir / kCapturedList);
    std::string name;
    std::string publish;
    // Splits at white space, so a name must hold none. An absent file fails the first read and
    // gives an empty list.
    while (in >> name >> publish) {
        photos.push_back({name, publish == "double"});
    }
    return photos;
}

bool AppendCaptured(const std::filesystem::path& dir, const CapturedPhoto& photo)
{
    std::ofstream out(dir / kCapturedList, std::ios::app);
    out << photo.name << (photo.doublePublish ? " double\n" : " single\n");
    return static_cast<bool>(out);
}

}  // namespace KelvoraSim
