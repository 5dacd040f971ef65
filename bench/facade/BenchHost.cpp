/*
 * Runs the library in a throwaway directory tree against simulated services and lets a benchmark
 * wait for the results. The constructor makes the tree and starts the services; StartLibrary then
 * connects the status and publish callbacks to one shared Watch, and WaitUntil rechecks its
 * condition as that watch counts changes. Reports and state queries use objects that StartLibrary
 * creates, so it must succeed first. Two free functions pad test pictures and compute percentiles.
 */
#include "BenchHost.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/FsRoot.h"
#include "sim/JpegPicture.h"

namespace kelvora_bench {

namespace fs = std::filesystem;
using namespace KelvoraNative;

void BenchHost::Watch::Notify()
{
    {
        // Counting under the lock keeps a waiter from missing a change between testing the counter
        // and going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        ++changes;
    }
    changed.notify_all();
}

BenchHost::BenchHost()
{
    std::string pattern = (fs::temp_directory_path() / "kelvora-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    root_ = pattern;
    SetFsRoot(root_);
    std::error_code error;
    fs::create_directories(fs::path(HostDataDir()).parent_path(), error);
    fs::create_directories(fs::path(DocumentsCameraDir()).parent_path(), error);
    fs::create_directories(PhotoDir(), error);
    fs::create_directories(fs::path(ConfigFilePath()).parent_path(), error);
    fs::copy_file(KELVORA_BENCH_CONFIG, ConfigFilePath(), fs::copy_options::overwrite_existing, error);
    if (error) {
        return;
    }
    capture = KelvoraSim::SimCaptureService::Start(KelvoraSim::SimFlavour::kAidl);
    vask = KelvoraSim::SimVaskService::Start(KelvoraSim::SimFlavour::kAidl);
    awareness = KelvoraSim::AwarenessService::Install();
    ready_ = capture != nullptr && vask != nullptr;
}

BenchHost::~BenchHost()
{
    // The library goes first, while the services still exist; the directory tree is removed last.
    StopLibrary();
    capture.reset();
    vask.reset();
    awareness.reset();
    SetFsRoot("");
    if (!root_.empty()) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
}

bool BenchHost::StartLibrary()
{
    status = std::make_shared<HostStatusMgr>();
    // The status manager has no unregister: the watch lives as long as the manager.
    auto listener = std::make_shared<StatusListener>();
    // Held weakly, so a callback that comes after the host is gone does nothing.
    std::weak_ptr<Watch> watch = watch_;
    listener->onStatusChange = [watch](StatusKey) {
        if (auto alive = watch.lock()) {
            alive->Notify();
        }
    };
    // Registered before Init, so that changes during Init are counted too.
    for (StatusKey key : {StatusKey::KELVORA_STATE, StatusKey::QUEUE_MSG, StatusKey::ASSET_MSG}) {
        status->RegisterListener(key, listener);
    }
    std::shared_ptr<IStatusMgr> mgr = status;
    library = std::make_unique<KelvoraNativeCreator>(mgr);
    library->Init();
    sentio = library->GetAwareCapability();
    if (!sentio) {
        return false;
    }
    library->RegisterPublishCapability([watch](std::string path) {
        if (auto alive = watch.lock()) {
            {
                // This lock ends before Notify, which takes the same non-recursive mutex. The path
                // is stored before the change is counted, so a woken waiter finds it.
                std::lock_guard<std::mutex> lock(alive->mutex);
                alive->published.push_back(std::move(path));
            }
            alive->Notify();
        }
    });
    return true;
}

void BenchHost::StopLibrary()
{
    sentio.reset();
    library.reset();
    status.reset();
}

void BenchHost::Report(std::initializer_list<UserBehaviorState> states)
{
    for (UserBehaviorState state : states) {
        sentio->AwareStatus(state);
    }
}

void BenchHost::ReportBattery(int32_t percent) { sentio->AwareBattery(percent); }

bool BenchHost::WaitUntil(const std::function<bool()>& condition, std::chrono::seconds bound)
{
    // The condition reads the status manager and the published list, so it runs without the
    // watch's lock; a change counted before it ran is never waited for.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // With a count of 5 read here and a change to 6 while the condition runs, the wait returns at
    // once and the condition is tried again. The condition runs at least once, even with a zero
    // bound, and the deadline stays fixed however many changes arrive.
    std::unique_lock<std::mutex> lock(watch_->mutex);
    for (;;) {
        const uint64_t seen = watch_->changes;
        lock.unlock();
        if (condition()) {
            return true;
        }
        lock.lock();
        if (!watch_->changed.wait_until(lock, deadline, [&] { return watch_->changes != seen; })) {
            return false;
        }
    }
}

KelvoraState BenchHost::State()
{
    KelvoraState state = KelvoraState::BUSY;
    status->GetStatus(state);
    return state;
}

QueueMsg BenchHost::Queue()
{
    QueueMsg msg;
    status->GetStatus(msg);
    return msg;
}

size_t BenchHost::Published()
{
    std::lock_guard<std::mutex> lock(watch_->mutex);
    return watch_->published.size();
}

void BenchHost::ClearPublished()
{
    // Swapping the list out keeps file removal outside the lock; a path published meanwhile stays
    // for the next call.
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(watch_->mutex);
        paths.swap(watch_->published);
    }
    for (const std::string& path : paths) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

std::shared_ptr<const std::vector<uint8_t>> CameraSizedJpeg(size_t bytes, bool processed)
{
    std::vector<uint8_t> picture = KelvoraSim::MakeJpeg(1600, 1200, processed);
    if (picture.size() < 2 || picture.size() >= bytes) {
        return std::make_shared<const std::vector<uint8_t>>(std::move(picture));
    }
    // Comment segments (FF FE, a 16-bit length that counts itself, the text) right after the SOI.
    constexpr size_t kMaxSegment = 65535;
    std::vector<uint8_t> padding;
    size_t missing = bytes - picture.size();
    // A segment takes at least 4 bytes, so the result can fall up to 3 short. With 70000 missing,
    // the first has length 65535 and takes 65537 bytes with its marker; the second has length 4461
    // and fills the remaining 4463.
    while (missing >= 4) {
        const size_t length = std::min(kMaxSegment, missing - 2);
        padding.push_back(0xFF);
        padding.push_back(0xFE);
        padding.push_back(static_cast<uint8_t>(length >> 8));
        padding.push_back(static_cast<uint8_t>(length & 0xFF));
        padding.insert(padding.end(), length - 2, static_cast<uint8_t>('k'));
        missing -= length + 2;
    }
    picture.insert(picture.begin() + 2, padding.begin(), padding.end());
    return std::make_shared<const std::vector<uint8_t>>(std::move(picture));
}

double Percentile(std::vector<double>& samples, double p)
{
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    // Interpolates between the two nearest samples: for 10, 20, 30, 40 and p = 90 the rank is 2.7,
    // giving 30 + 10 * 0.7 = 37. At p = 100 the cap on high keeps it on the last sample.
    const double rank = p / 100.0 * static_cast<double>(samples.size() - 1);
    const size_t low = static_cast<size_t>(std::floor(rank));
    const size_t high = std::min(samples.size() - 1, low + 1);
    return samples[low] + (samples[high] - samples[low]) * (rank - static_cast<double>(low));
}

}  // namespace kelvora_bench
