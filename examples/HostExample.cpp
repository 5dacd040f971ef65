// A host of the library, written against its public headers only: it plays the system server
// (the status manager of host/, a publish function, the user's reports) and runs the library on
// the simulated camera and awareness services. It captures a few photos, lets the user leave the
// camera, and waits until every photo is published.
//
//   kelvora_host_example CONFIG [PHOTOS]
//
// CONFIG is the library's configuration file; it is copied into a fresh temporary root (the
// library's paths all live below KELVORA_ROOT), which is removed at the end. Exit code 0 when
// every photo was published once, 1 otherwise.
#include <android/log.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AwarenessService.h"
#include "HostStatusMgr.h"
#include "kelvora/KelvoraNativeCreator.h"
#include "sim/SimCaptureService.h"
#include "sim/SimVaskService.h"

namespace {

namespace fs = std::filesystem;
using namespace KelvoraNative;

class Published {
public:
    void Add(const std::string& path)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_.push_back(path);
        }
        changed_.notify_all();
    }
    bool WaitFor(size_t count, std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return paths_.size() >= count; });
    }
    std::vector<std::string> Paths()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> paths_;
};

int Run(const fs::path& root, const fs::path& config, int photos)
{
    // The device's directories the library expects to find (it makes only their last level).
    std::error_code error;
    fs::create_directories(root / "vendor/odm/etc/camera/kelvora", error);
    fs::create_directories(root / "data/data/com.lumvex.systemserver", error);
    fs::create_directories(root / "storage/emulated/0/Documents", error);
    fs::create_directories(root / "storage/emulated/0/DCIM/Camera", error);
    if (!fs::copy_file(config, root / "vendor/odm/etc/camera/kelvora/config.json", error)) {
        std::fprintf(stderr, "cannot copy %s: %s\n", config.c_str(), error.message().c_str());
        return 1;
    }

    // The device's services.
    auto capture = KelvoraSim::SimCaptureService::Start(KelvoraSim::SimFlavour::kAidl);
    auto vask = KelvoraSim::SimVaskService::Start(KelvoraSim::SimFlavour::kAidl);
    auto awareness = KelvoraSim::AwarenessService::Install();
    if (!capture || !vask || !awareness) {
        std::fprintf(stderr, "the simulated services did not start\n");
        return 1;
    }

    // The host's side of the library.
    std::shared_ptr<IStatusMgr> status = std::make_shared<HostStatusMgr>();
    auto published = std::make_shared<Published>();
    int result = 1;
    {
        KelvoraNativeCreator library(status);
        library.Init();
        std::shared_ptr<ISentio> sentio = library.GetAwareCapability();
        if (!sentio) {
            std::fprintf(stderr, "the library was not created (see the log)\n");
            return 1;
        }
        library.RegisterPublishCapability([published](std::string path) {
            std::printf("published %s\n", path.c_str());
            published->Add(path);
        });

        // The user takes photos, then leaves the camera and turns the screen off.
        for (int i = 0; i < photos; ++i) {
            KelvoraSim::CaptureAsset asset;
            asset.name = "IMG_20260101_1200" + std::to_string(10 + i);
            if (!capture->Capture(asset)) {
                std::fprintf(stderr, "capture of %s failed\n", asset.name.c_str());
            }
        }
        capture->NotifyStatus(1);  // the capture pipeline is idle
        for (UserBehaviorState state : {UserBehaviorState::CAMERA_CLOSE, UserBehaviorState::CAMERA_HAL_CLOSE,
                                        UserBehaviorState::PHOTOS_CLOSE, UserBehaviorState::LIGHT_OFF}) {
            sentio->AwareStatus(state);
        }
        sentio->AwareBattery(80);

        if (published->WaitFor(static_cast<size_t>(photos), std::chrono::seconds(60))) {
            result = 0;
        }
        std::printf("%zu of %d photos published\n", published->Paths().size(), photos);
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CONFIG [PHOTOS]\n", argv[0]);
        return 2;
    }
    const int photos = argc > 2 ? std::atoi(argv[2]) : 3;
    if (photos <= 0) {
        std::fprintf(stderr, "PHOTOS must be a positive number\n");
        return 2;
    }
    // liblog keeps the tag of untagged lines in a static made on first use; made here, before the
    // library's process-wide executor, it outlives the executor's last lines at exit.
    __android_log_set_default_tag("kelvora_host_example");
    std::string pattern = (fs::temp_directory_path() / "kelvora-host-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    // Read once by the library, at its first path.
    setenv("KELVORA_ROOT", pattern.c_str(), 1);
    const int result = Run(pattern, fs::absolute(argv[1]), photos);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return result;
}
