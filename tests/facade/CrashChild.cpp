// One life of a host process for the crash test: starts the library on the simulated services
// under ROOT, captures PHOTOS new photos, lets the user leave the camera and waits until the
// library is idle with nothing queued. With KILL_AT > 0 the process kills itself with SIGKILL when
// the library writes its KILL_AT-th log line, which puts the crash at a random point of the
// library's own work (any thread). The host's two records live in ROOT/host: "captured" (photos
// whose capture completed) and "published" (every path the library asked to publish), each line
// synced before the host goes on, as a gallery's database would be.
//
//   facade_crash_child ROOT CONFIG RUN KILL_AT PHOTOS
//
// Exit code 0 when the library went idle, 3 when it did not within the bound, 2 on bad use.
#include <android/log.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "AwarenessService.h"
#include "HostStatusMgr.h"
#include "kelvora/KelvoraNativeCreator.h"
#include "sim/SimCaptureService.h"
#include "sim/SimVaskService.h"

namespace {

std::atomic<long> gLines{0};
long gKillAt = 0;
bool gPrint = false;

void AppendSynced(const std::string& file, const std::string& line)
{
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
        (void)fsync(fd);
    }
    close(fd);
}

}  // namespace

// The library's log lines end here (the executable's definition wins over liblog's).
extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
{
    const long line = ++gLines;
    if (gKillAt > 0 && line == gKillAt) {
        kill(getpid(), SIGKILL);
    }
    if (gPrint) {
        va_list args;
        va_start(args, fmt);
        fprintf(stderr, "%d %s: ", prio, tag ? tag : "");
        vfprintf(stderr, fmt, args);
        fputc('\n', stderr);
        va_end(args);
    }
    return 1;
}

namespace {

namespace fs = std::filesystem;
using namespace KelvoraNative;

// Wakes the host when the session's state or the queue changes.
struct IdleWatch {
    std::mutex mutex;
    std::condition_variable changed;
};

int Run(const fs::path& root, const fs::path& config, int run, int photos)
{
    std::error_code error;
    const fs::path host = root / "host";
    fs::create_directories(host, error);
    fs::create_directories(root / "vendor/odm/etc/camera/kelvora", error);
    fs::create_directories(root / "data/data/com.lumvex.systemserver", error);
    fs::create_directories(root / "storage/emulated/0/Documents", error);
    fs::create_directories(root / "storage/emulated/0/DCIM/Camera", error);
    fs::copy_file(config, root / "vendor/odm/etc/camera/kelvora/config.json", fs::copy_options::overwrite_existing,
                  error);

    const auto flavour = run % 2 == 0 ? kelvora::sim::SimFlavour::kAidl : kelvora::sim::SimFlavour::kHidl;
    auto capture = kelvora::sim::SimCaptureService::Start(flavour);
    auto vask = kelvora::sim::SimVaskService::Start(flavour);
    auto awareness = KelvoraSim::AwarenessService::Install();
    if (!capture || !vask || !awareness) {
        return 2;
    }

    auto status = std::make_shared<HostStatusMgr>();
    auto watch = std::make_shared<IdleWatch>();
    auto watcher = std::make_shared<StatusListener>();
    watcher->onStatusChange = [watch](StatusKey) {
        { std::lock_guard<std::mutex> lock(watch->mutex); }
        watch->changed.notify_all();
    };
    status->RegisterListener(StatusKey::KELVORA_STATE, watcher);
    status->RegisterListener(StatusKey::QUEUE_MSG, watcher);
    std::shared_ptr<IStatusMgr> mgr = status;

    int result = 3;
    {
        KelvoraNativeCreator library(mgr);
        library.Init();
        std::shared_ptr<ISentio> sentio = library.GetAwareCapability();
        if (!sentio) {
            return 2;
        }
        const std::string published = (host / "published").string();
        library.RegisterPublishCapability([published](std::string path) { AppendSynced(published, path); });

        for (int i = 0; i < photos; ++i) {
            kelvora::sim::CaptureAsset asset;
            asset.name = "IMG_R" + std::to_string(run) + "_" + std::to_string(i);
            if (capture->Capture(asset)) {
                AppendSynced((host / "captured").string(), asset.name);
            }
        }
        capture->NotifyStatus(1);  // IDLE
        for (UserBehaviorState state : {UserBehaviorState::CAMERA_CLOSE, UserBehaviorState::CAMERA_HAL_CLOSE,
                                        UserBehaviorState::PHOTOS_CLOSE, UserBehaviorState::LIGHT_OFF}) {
            sentio->AwareStatus(state);
        }
        sentio->AwareBattery(80);

        auto idle = [&status] {
            KelvoraState state = KelvoraState::BUSY;
            QueueMsg queue;
            status->GetStatus(state);
            status->GetStatus(queue);
            return state == KelvoraState::IDLE && queue.taskRemain == 0;
        };
        std::unique_lock<std::mutex> lock(watch->mutex);
        if (watch->changed.wait_for(lock, std::chrono::seconds(60), idle)) {
            result = 0;
        }
    }
    AppendSynced((host / "lines").string(), std::to_string(gLines.load()));
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s ROOT CONFIG RUN KILL_AT PHOTOS\n", argv[0]);
        return 2;
    }
    gPrint = getenv("KELVORA_TEST_LOG") != nullptr && std::string(getenv("KELVORA_TEST_LOG")) == "1";
    gKillAt = atol(argv[4]);
    setenv("KELVORA_ROOT", argv[1], 1);
    return Run(argv[1], fs::absolute(argv[2]), atoi(argv[3]), atoi(argv[5]));
}
