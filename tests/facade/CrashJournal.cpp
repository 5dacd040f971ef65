/*
 * Appends the host's records to the journal and folds them back into one history per photo.
 * ReadJournal replays the lines in file order, so a later line overrides the state an earlier one
 * set, while publications accumulate. Those lines carry a path, which PhotoOfPath reduces to the
 * photo's name.
 */
#include "CrashJournal.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvora_test {

std::string PictureHash(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "-";
    }
    uint64_t hash = 14695981039346656037ull;
    uint64_t size = 0;
    char chunk[65536];
    // The last, partial chunk makes read fail with gcount still above zero, so its bytes are
    // hashed too. An empty file gives "0:cbf29ce484222325", not "-".
    while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            hash = (hash ^ static_cast<unsigned char>(chunk[i])) * 1099511628211ull;
        }
        size += static_cast<uint64_t>(in.gcount());
    }
    char text[64];
    snprintf(text, sizeof(text), "%llx:%016llx", static_cast<unsigned long long>(size),
             static_cast<unsigned long long>(hash));
    return text;
}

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
    std::string file = std::filesystem::path(path).filename().string();
    // Left in place, a leading full stop would be the earliest match below and leave an empty
    // name.
    if (!file.empty() && file[0] == '.') {
        file.erase(0, 1);
    }
    // A marker that is absent gives npos, so the minimum is the earliest one present; with none,
    // the whole name stays.
    return file.substr(0, std::min({file.find("_ENHANCE"), file.find("_ORIGIN"), file.find('.')}));
}

std::map<std::string, PhotoHistory> ReadJournal(const std::string& file)
{
    std::map<std::string, PhotoHistory> photos;
    std::ifstream in(file);
    size_t position = 0;
    // Unknown and blank lines count too, so positions stay line numbers from 0.
    for (std::string line; std::getline(in, line); ++position) {
        std::istringstream words(line);
        std::string word;
        std::string value;
        words >> word >> value;
        if (word == "captured") {
            photos[value].captured = true;
        } else if (word == "unsaved" || word == "saved") {
            photos[value].onlyInMemory = word == "unsaved";
        } else if (word == "published") {
            Publication publication{position, value, "-"};
            // Without a hash on the line, the "-" stays.
            words >> publication.picture;
            photos[PhotoOfPath(value)].published.push_back(publication);
        } else if (word == "deleting") {
            PhotoHistory& photo = photos[value];
            // A repeated "deleting" must not turn an answered deletion back into a pending one.
            if (photo.deletion == PhotoHistory::Deletion::NONE) {
                photo.deletion = PhotoHistory::Deletion::PENDING;
            }
        } else if (word == "deleted") {
            PhotoHistory& photo = photos[value];
            int32_t flag = 0;
            words >> flag;
            photo.deletion = PhotoHistory::Deletion::ANSWERED;
            photo.flag = flag;
            photo.answeredAt = position;
        }
    }
    return photos;
}

}  // namespace kelvora_test
