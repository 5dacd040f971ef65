// The crash test: a host process (facade_crash_child) is ended at a random point of the library's
// work, again and again on the same device root, each life playing its own mix of new photos,
// camera and gallery use, deletions, hot and low-battery phases and service deaths; a last life
// finishes what is left. How a life ends is the mode's:
//   kill     SIGKILL at a random log line of the library.
//   power    the same kill, over the fault-injection layer's power-loss mode (faultfs/FaultFs.h):
//            the kill is a power cut, and the root is brought back to what was made durable before
//            the next life starts. A life that went idle is cut as well, while the phone sits idle.
//   ioerror  a window of I/O errors (EIO, ENOSPC, EROFS) of a random span on the photo, capture
//            or database directories, for all file calls or one kind; half of the lives are also
//            killed, the others run until the library is idle.
// A run starts from an empty root (the device's directories only) or from an existing one (a
// first life, neither ended early nor faulted, has left the library's directories, its database
// and published photos, beside two files of the user's in the photo directory).
// After every life the checks of CrashChecks.h run on what survived it, after a life that went
// idle also those of an idle library, and after the last one those of the end. A kill between the
// host's record of a publication and the library's own record of it may publish the same picture
// again (the host sees the same path and the same picture twice); a photo whose deletion the
// library refused (too late) may be published or not: the user deleted it.
//
//   facade_crash_test CHILD CONFIG SEED KILLS [kill|power|ioerror [empty|existing]]
//
// KELVORA_CRASH_UNCHECKED="KIND,KIND..." in the environment names kinds of fault (CrashChecks.h)
// that are written but not counted, for a run that looks into the others.
//
// Prints "seed S (MODE, START): K lives killed of L, P photos published, F faults", and each fault
// and each life's plan on stderr.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CrashChecks.h"
#include "CrashJournal.h"
#include "faultfs/FaultFs.h"
#include "faultfs/PowerLoss.h"

namespace {

namespace fs = std::filesystem;
namespace faultfs = kelvora_test::faultfs;

enum class Mode { KILL, POWER, IOERROR };

// The user's own files in the photo directory of an existing root.
constexpr char kUserPicture[] = "storage/emulated/0/DCIM/Camera/USER_0001.jpg";
constexpr char kUserMarker[] = "storage/emulated/0/DCIM/Camera/.nomedia";

// Runs the child with `environment` added to its own and returns its wait status.
int RunChild(const std::string& child, const std::vector<std::string>& args,
             const std::vector<std::string>& environment)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(child.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& variable : environment) {
            putenv(const_cast<char*>(variable.c_str()));
        }
        execv(child.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return status;
}

// The device's own directories and the library's configuration, as a phone has them before the
// library first runs; made before the first life, so that a power cut never takes them.
bool PrepareDevice(const fs::path& root, const fs::path& config)
{
    std::error_code error;
    for (const char* dir : {"vendor/odm/etc/camera/kelvora", "data/data/com.lumvex.systemserver",
                            "storage/emulated/0/Documents", "storage/emulated/0/DCIM/Camera"}) {
        fs::create_directories(root / dir, error);
    }
    fs::copy_file(config, root / "vendor/odm/etc/camera/kelvora/config.json", fs::copy_options::overwrite_existing,
                  error);
    return !error;
}

// The user's files of an existing root: a picture of their own and a marker that keeps the
// directory out of media scans.
void AddUserFiles(const fs::path& root)
{
    std::ofstream(root / kUserPicture, std::ios::binary) << "\xFF\xD8 the user's own picture \xFF\xD9";
    std::ofstream(root / kUserMarker, std::ios::binary);
}

// A window of I/O errors for one life, as KELVORA_FAULTFS_FAIL wants it.
std::string ErrorWindow(const fs::path& root, std::mt19937& random)
{
    static const char* const kDirs[] = {
        "storage/emulated/0/DCIM/Camera",           "storage/emulated/0/Documents/camera", "storage/emulated/0",
        "data/data/com.lumvex.systemserver/camera", "data/data/com.lumvex.systemserver",
    };
    static const unsigned kOps[] = {
        faultfs::kAll,  faultfs::kAll,    faultfs::kWrite,  faultfs::kWrite | faultfs::kSync,
        faultfs::kSync, faultfs::kRename, faultfs::kCreate, faultfs::kUnlink};
    static const int kErrors[] = {EIO, EIO, EIO, EIO, ENOSPC, ENOSPC, ENOSPC, EROFS};
    auto pick = [&random](size_t size) { return std::uniform_int_distribution<size_t>(0, size - 1)(random); };
    const std::string dir = kDirs[pick(std::size(kDirs))];
    const unsigned ops = kOps[pick(std::size(kOps))];
    const int error = kErrors[pick(std::size(kErrors))];
    const int start = std::uniform_int_distribution<int>(0, 3000)(random);
    const int length = std::uniform_int_distribution<int>(20, 1500)(random);
    return (root / dir).string() + "|" + std::to_string(ops) + "|" + std::to_string(error) + "|" +
           std::to_string(start) + "|" + std::to_string(length);
}

// The kinds named by KELVORA_CRASH_UNCHECKED.
std::set<std::string> UncheckedKinds()
{
    std::set<std::string> kinds;
    const char* text = getenv("KELVORA_CRASH_UNCHECKED");
    std::string list = text == nullptr ? "" : text;
    for (size_t from = 0; from < list.size();) {
        const size_t comma = std::min(list.find(',', from), list.size());
        if (comma > from) {
            kinds.insert(list.substr(from, comma - from));
        }
        from = comma + 1;
    }
    return kinds;
}

// What the lives met besides their kills, with the life that met each (CrashChild's HOST/situations).
std::vector<std::pair<std::string, int>> Situations(const fs::path& host)
{
    std::vector<std::pair<std::string, int>> met;
    std::ifstream file(host / "situations");
    std::string what;
    for (int run = 0; file >> what >> run;) {
        met.emplace_back(what, run);
    }
    return met;
}

bool ParseMode(const std::string& text, Mode& mode)
{
    if (text == "kill" || text == "power" || text == "ioerror") {
        mode = text == "kill" ? Mode::KILL : text == "power" ? Mode::POWER : Mode::IOERROR;
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    Mode mode = Mode::KILL;
    const std::string modeName = argc > 5 ? argv[5] : "kill";
    const std::string start = argc > 6 ? argv[6] : "empty";
    if (argc < 5 || argc > 7 || !ParseMode(modeName, mode) || (start != "empty" && start != "existing")) {
        fprintf(stderr, "usage: %s CHILD CONFIG SEED KILLS [kill|power|ioerror [empty|existing]]\n", argv[0]);
        return 2;
    }
    const std::string child = argv[1];
    const fs::path config = fs::absolute(argv[2]);
    const unsigned seed = static_cast<unsigned>(strtoul(argv[3], nullptr, 10));
    const int kills = atoi(argv[4]);
    const bool existing = start == "existing";

    std::string pattern = (fs::temp_directory_path() / "kelvora-crash-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    const fs::path root = work / "device";
    const fs::path host = work / "host";
    const fs::path shadow = work / "shadow";
    std::error_code error;
    fs::create_directories(host, error);
    if (!PrepareDevice(root, config)) {
        fprintf(stderr, "seed %u: cannot prepare %s\n", seed, root.c_str());
        return 1;
    }
    if (existing) {
        AddUserFiles(root);
    }
    kelvora_test::CrashChecks checks(
        root, (host / "journal").string(), seed,
        existing ? std::set<std::string>{kUserPicture, kUserMarker} : std::set<std::string>{}, UncheckedKinds());
    // The draws of the kill mode come first and alone from `random`, so that its seeds play
    // the lives they always played; the other modes draw their faults from `faults`.
    std::mt19937 random(seed);
    std::mt19937 faults(seed ^ 0x9e3779b9u);
    int failures = 0;
    int killed = 0;
    long lines = 1500;  // a first guess of a life's log lines; each finished life tells its own

    const int first = existing ? 1 : 0;
    const int last = kills + first;
    for (int run = 0; run <= last; ++run) {
        // The existing root's first life and the last life are neither ended early nor faulted;
        // the last one is quiet and finishes what the others left.
        const bool prepared = existing && run == 0;
        const bool plain = prepared || run == last;
        long killAt = run == last ? 0 : std::uniform_int_distribution<long>(1, lines)(random);
        const unsigned plan = run == last ? 0 : std::uniform_int_distribution<unsigned>(1, 1u << 30)(random);
        std::vector<std::string> environment;
        std::string window = "none";
        if (prepared) {
            killAt = 0;
        } else if (!plain && mode == Mode::POWER) {
            fs::remove_all(shadow, error);
            environment = {"KELVORA_FAULTFS_ROOT=" + root.string(), "KELVORA_FAULTFS_SHADOW=" + shadow.string()};
        } else if (!plain && mode == Mode::IOERROR) {
            window = ErrorWindow(root, faults);
            environment = {"KELVORA_FAULTFS_FAIL=" + window};
            if (std::uniform_int_distribution<int>(0, 1)(faults) == 0) {
                killAt = 0;
            }
        }
        fprintf(stderr, "seed %u life %d: plan %u, kill at line %ld, errors %s\n", seed, run, plan, killAt,
                window.c_str());
        const int status = RunChild(
            child, {root.string(), host.string(), std::to_string(run), std::to_string(killAt), std::to_string(plan)},
            environment);
        const bool completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && killAt > 0) {
            ++killed;
        } else if (!completed) {
            failures += checks.Fault(run, "child", "life " + std::to_string(run),
                                     "(plan " + std::to_string(plan) + ") ended with status " + std::to_string(status));
        }
        if (completed) {
            failures += checks.Idle(run);
        }
        if (!environment.empty() && mode == Mode::POWER) {
            std::string why;
            if (!faultfs::RestoreDurable(root.string(), shadow.string(), why)) {
                failures += checks.Fault(run, "restore", root.string(), why);
            }
        }
        // A photo registered while another process held the database's lock has no row until the
        // lock is released (the registration does not wait for it); its capture file, which the
        // next start registers again, keeps it.
        const auto situations = Situations(host);
        const bool lockHeld = std::find(situations.begin(), situations.end(),
                                        std::make_pair(std::string("locked"), run)) != situations.end();
        failures += checks.Durable(run, lockHeld ? std::set<std::string>{"norow"} : std::set<std::string>{});
        std::ifstream counts(host / "lines");
        for (long count = 0; counts >> count;) {
            lines = std::max(100L, count);
        }
    }
    failures += checks.Final(last);

    const auto photos = kelvora_test::ReadJournal((host / "journal").string());
    const size_t published = static_cast<size_t>(
        std::count_if(photos.begin(), photos.end(), [](const auto& entry) { return !entry.second.published.empty(); }));
    const std::vector<std::pair<std::string, int>> met = Situations(host);
    const auto metCount = [&met](const std::string& what) {
        return static_cast<int>(
            std::count_if(met.begin(), met.end(), [&what](const auto& s) { return s.first == what; }));
    };
    const int absentVask = metCount("absent-vask");
    const int locked = metCount("locked");
    printf(
        "seed %u (%s, %s): %d lives killed of %d, %zu photos published, %d faults, %d lives began without the "
        "post-processing service, %d held the database's lock\n",
        seed, modeName.c_str(), start.c_str(), killed, kills, published, failures, absentVask, locked);
    if (failures == 0) {
        fs::remove_all(work, error);
    } else {
        fprintf(stderr, "seed %u: root kept at %s\n", seed, work.c_str());
    }
    return failures == 0 ? 0 : 1;
}
