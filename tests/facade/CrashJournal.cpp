/*
 * Records host events as text lines and folds them back into one history per photo. Append opens,
 * writes, syncs and closes on its own, so nothing is buffered between calls. ReadJournal replays
 * the lines in order, using PhotoOfPath to bring publications under the name that captures and
 * deletions use.
 */
#include "CrashJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvora_test {

void CrashJournal::Append(const std::string& line) const
{
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
        (void)fsync(fd);
    }
    close(fd);
}

std::string PhotoOfPath(const std::string& path)
{
    const std::string file = std::filesystem::path(path).filename().string();
    // A missing marker gives npos, the largest size_t, so the earliest one present wins:
    // "IMG_1_ENHANCE.jpg" has 5 and 13, leaving "IMG_1".
    return file.substr(0, std::min({file.find("_ENHANCE"), file.find("_ORIGIN"), file.find('.')}));
}

std::map<std::string, PhotoHistory> ReadJournal(const std::string& file)
{
    std::map<std::string, PhotoHistory> photos;
    std::ifstream in(file);
    size_t position = 0;
    for (std::string line; std::getline(in, line); ++position) {
        std::istringstream words(line);
        std::string word;
        std::string value;
        words >> word >> value;
        if (word == "captured") {
            photos[value].captured = true;
        } else if (word == "published") {
            photos[PhotoOfPath(value)].published.emplace_back(position, value);
        } else if (word == "deleting") {
            PhotoHistory& photo = photos[value];
            // A repeated request does not undo an answer already read.
            if (photo.deletion == PhotoHistory::Deletion::NONE) {
                photo.deletion = PhotoHistory::Deletion::PENDING;
            }
        } else if (word == "deleted") {
            PhotoHistory& photo = photos[value];
            int32_t flag = 0;
            words >> flag;
            // The last answer wins, flag and position together.
            photo.deletion = PhotoHistory::Deletion::ANSWERED;
            photo.flag = flag;
            photo.answeredAt = position;
        }
    }
    return photos;
}

}  // namespace kelvora_test
