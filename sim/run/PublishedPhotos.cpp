/*
 * Keeps the captured names and turns each published path into run record events, while letting
 * other threads wait for conditions on that record. A publication is matched to a captured name by
 * file name prefix, judged by its picture's brightness, recorded, and then announced to the
 * waiters. Captures should be noted before their files are published, since the name match and the
 * double-publish rule both read those sets. One mutex guards the sets, but a wait's condition runs
 * without it.
 */
#include "run/PublishedPhotos.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

#include "sim/JpegPicture.h"

namespace KelvoraSim {

using KelvoraNative::MutexLock;

namespace {

double MeanLuma(bool processed)
{
    std::vector<uint8_t> jpeg = KelvoraSim::MakeJpeg(64, 48, processed);
    KelvoraSim::JpegInfo info;
    return KelvoraSim::InspectJpeg(jpeg.data(), jpeg.size(), &info) ? info.meanLuma : 0;
}

// Whether the published file holds the post-processing service's picture: the simulated
// services' processed pictures are bright, the capture side's dim.
bool LooksProcessed(const std::string& path)
{
    // Computed once, as the midpoint between the two sample pictures: means of 60 and 180 would
    // give 120.
    static const double threshold = (MeanLuma(false) + MeanLuma(true)) / 2;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    KelvoraSim::JpegInfo info;
    // A file that InspectJpeg rejects counts as unprocessed.
    return KelvoraSim::InspectJpeg(bytes.data(), bytes.size(), &info) && info.meanLuma > threshold;
}

}  // namespace

PublishedPhotos::PublishedPhotos(RunRecord& record, PlayerClock& clock, std::filesystem::path root)
    : record_(record), clock_(clock), root_(std::move(root))
{
}

void PublishedPhotos::ExplainEscapes(std::function<std::string()> reason)
{
    MutexLock lock(mutex_);
    escapeReason_ = std::move(reason);
}

void PublishedPhotos::Captured(const std::string& name, bool doublePublish)
{
    MutexLock lock(mutex_);
    names_.insert(name);
    if (doublePublish) {
        double_.insert(name);
    }
}

void PublishedPhotos::Published(const std::string& path)
{
    {
        MutexLock lock(mutex_);
        std::string file = std::filesystem::path(path).filename().string();
        std::string name = NameOfLocked(file);
        std::string shown = std::filesystem::path(path).lexically_relative(root_).string();
        Seconds now = clock_.Now();
        if (LooksProcessed(path)) {
            record_.Asset(now, name, AssetEventKind::PUBLISHED_PROCESSED, shown);
        } else {
            // The insert runs only for double-publish photos and succeeds once per name, so a
            // second original of the same photo is treated as an escape.
            bool firstOfDouble = double_.count(name) > 0 && originals_.insert(name).second;
            // At most one escape is recorded per name, however often its original is published.
            if (!firstOfDouble && !EscapedBefore(name, now)) {
                record_.Asset(now, name, AssetEventKind::ESCAPED,
                              escapeReason_ ? escapeReason_() : std::string("published unprocessed"));
            }
            record_.Asset(now, name, AssetEventKind::PUBLISHED_ORIGINAL, shown);
        }
    }
    changed_.notify_all();
}

bool PublishedPhotos::WaitFor(const std::function<bool()>& done, double bound)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
    MutexLock lock(mutex_);
    while (true) {
        // The condition may take other locks or be slow, so publications must not be blocked while
        // it runs.
        lock.Unique().unlock();
        bool held = done();
        lock.Unique().lock();
        if (held) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // A notification sent while the condition ran unlocked is missed; the timeout limits that
        // delay to about 100 ms.
        changed_.wait_for(lock.Unique(), std::chrono::milliseconds(100));
    }
}

void PublishedPhotos::Changed()
{
    {
        MutexLock lock(mutex_);
    }
    changed_.notify_all();
}

// The captured name a published file belongs to (its longest prefix among them).
std::string PublishedPhotos::NameOfLocked(const std::string& file)
{
    std::string best;
    for (const std::string& name : names_) {
        // With IMG_1 and IMG_12 captured, IMG_12.jpg matches both and goes to IMG_12.
        if (file.rfind(name, 0) == 0 && name.size() > best.size()) {
            best = name;
        }
    }
    return best.empty() ? file : best;
}

bool PublishedPhotos::EscapedBefore(const std::string& name, Seconds now) const
{
    for (const AssetEvent& event : record_.Report(now).events) {
        if (event.asset == name && event.kind == AssetEventKind::ESCAPED) {
            return true;
        }
    }
    return false;
}

}  // namespace KelvoraSim
