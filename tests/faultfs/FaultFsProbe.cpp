// Plays a fixed set of file operations under ROOT (which holds the file "old" already), some made
// durable and some not, then dies as a power cut would end it.
//
//   faultfs_probe ROOT
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

int WriteFile(const std::string& path, const char* text, bool sync)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text, strlen(text)) != static_cast<ssize_t>(strlen(text)) || (sync && fsync(fd) != 0)) {
        perror(path.c_str());
        return 1;
    }
    close(fd);
    return 0;
}

// Writes `path` kernel-side: sendfile from a memory file holding `text`, or copy_file_range from
// the file `source` when one is given.
int CopyInto(const std::string& path, const char* text, const char* source, bool sync)
{
    const int in = source != nullptr ? open(source, O_RDONLY) : memfd_create("probe", 0);
    const size_t length = strlen(text);
    if (in < 0 || (source == nullptr && pwrite(in, text, length, 0) != static_cast<ssize_t>(length))) {
        perror("probe source");
        return 1;
    }
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    off_t from = 0;
    const ssize_t moved =
        source != nullptr ? copy_file_range(in, nullptr, out, nullptr, length, 0) : sendfile(out, in, &from, length);
    if (out < 0 || moved != static_cast<ssize_t>(length) || (sync && fsync(out) != 0)) {
        perror(path.c_str());
        return 1;
    }
    close(out);
    close(in);
    return 0;
}

int SyncDir(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || fsync(fd) != 0) {
        perror(path.c_str());
        return 1;
    }
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: faultfs_probe ROOT\n");
        return 2;
    }
    const std::string root = argv[1];
    int failed = mkdir((root + "/a").c_str(), 0755) != 0;
    failed += SyncDir(root);
    failed += WriteFile(root + "/a/synced", "kept", true);
    failed += WriteFile(root + "/a/nodata", "never synced", false);
    failed += CopyInto(root + "/a/sent", "sent and synced", nullptr, true);
    failed += CopyInto(root + "/a/copied", "there before", (root + "/old").c_str(), false);
    failed += SyncDir(root + "/a");
    failed += WriteFile(root + "/a/synced", "overwritten, not synced", false);
    failed += rename((root + "/a/synced").c_str(), (root + "/a/renamed").c_str()) != 0;
    failed += WriteFile(root + "/lost", "synced, its entry not", true);
    failed += unlink((root + "/old").c_str()) != 0;
    if (failed != 0) {
        return 1;
    }
    kill(getpid(), SIGKILL);
    return 3;
}
