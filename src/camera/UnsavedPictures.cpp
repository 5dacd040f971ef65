#define LOG_TAG "Kelvora_Asset_Gen"

#include "camera/UnsavedPictures.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <utility>

#include "asset/CommonUtils.h"
#include "base/Log.h"
#include "base/Mutex.h"
#include "concurrency/CallGate.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/TimerQueue.h"

namespace KelvoraNative {

using TimeControl::TimerQueue;

class UnsavedPictures::State : public std::enable_shared_from_this<State> {
public:
    State(std::function<bool(const std::string&)> exists, std::function<void(const Picture&)> written, size_t maxBytes)
        : exists_(std::move(exists)), written_(std::move(written)), maxBytes_(maxBytes), timers_(TimerQueue::Process())
    {
    }

    bool Keep(Picture& picture)
    {
        MutexLock lock(mutex_);
        const size_t size = picture.jpeg.size();
        if (closed_) {
            KLOGE(
                "photo [%s]: picture not kept, the library is going: capture file %s not written, the picture is "
                "lost",
                picture.name.c_str(), picture.first.c_str());
            return false;
        }
        if (size > maxBytes_ - std::min(bytes_, maxBytes_)) {
            KLOGE(
                "photo [%s]: picture of %zu bytes not kept, %zu bytes of pictures are kept already (at most %zu): "
                "capture file %s not written, the picture is lost",
                picture.name.c_str(), size, bytes_, maxBytes_, picture.first.c_str());
            return false;
        }
        bytes_ += size;
        kept_.push_back(Entry{std::move(picture), 1});
        picture.jpeg.clear();
        const Entry& entry = kept_.back();
        KLOGE(
            "photo [%s]: picture kept in memory (%zu bytes; %zu pictures, %zu bytes kept), its capture file %s is "
            "written when storage allows; not durable until then",
            entry.picture.name.c_str(), size, kept_.size() + trying_, bytes_, entry.picture.first.c_str());
        if (!trying_ && !armed_) {
            ArmLocked(delayMs_);
        }
        return true;
    }

    void StorageWorks()
    {
        MutexLock lock(mutex_);
        delayMs_ = kFirstDelayMs;
        if (trying_) {
            again_ = true;
        } else if (!kept_.empty() && !closed_) {
            ArmLocked(0);
        }
    }

    size_t Count()
    {
        MutexLock lock(mutex_);
        return kept_.size() + trying_;
    }

    void Close()
    {
        TimeControl::timer dropped;
        {
            MutexLock lock(mutex_);
            closed_ = true;
            dropped = std::move(timer_);
        }
        gate_.Close();
        std::deque<Entry> last;
        {
            MutexLock lock(mutex_);
            last.swap(kept_);
        }
        for (Entry& entry : last) {
            if (!TryOne(entry, false)) {
                KLOGE("photo [%s]: kept picture never written to %s (%d tries), lost with the library",
                      entry.picture.name.c_str(), entry.picture.first.c_str(), entry.tries);
            }
        }
        MutexLock lock(mutex_);
        bytes_ = 0;
    }

    // On a pool worker, when the timer fired.
    void RunTries()
    {
        CallGate::Pass pass = gate_.Enter();
        if (!pass) {
            return;
        }
        std::deque<Entry> batch;
        {
            MutexLock lock(mutex_);
            armed_ = false;
            batch.swap(kept_);
            trying_ = batch.size();
            again_ = false;
        }
        std::deque<Entry> failed;
        size_t released = 0;
        bool anyWritten = false;
        for (Entry& entry : batch) {
            const size_t size = entry.picture.jpeg.size();
            const bool written = TryOne(entry, true);
            anyWritten = anyWritten || written;
            if (entry.picture.jpeg.empty()) {
                released += size;
            } else {
                failed.push_back(std::move(entry));
            }
        }
        MutexLock lock(mutex_);
        bytes_ -= std::min(bytes_, released);
        trying_ = 0;
        // The pictures that came during the try wait behind the ones that failed again.
        for (auto entry = failed.rbegin(); entry != failed.rend(); ++entry) {
            kept_.push_front(std::move(*entry));
        }
        if (kept_.empty() || closed_) {
            return;
        }
        if (anyWritten || again_) {
            delayMs_ = kFirstDelayMs;
        } else if (!failed.empty()) {
            delayMs_ = std::min(delayMs_ * 2, kMaxDelayMs);
        }
        KLOGE("%zu kept pictures wait for their capture files (%zu bytes), next try in %llu ms", kept_.size(), bytes_,
              static_cast<unsigned long long>(delayMs_));
        ArmLocked(delayMs_);
    }

private:
    struct Entry {
        Picture picture;
        int32_t tries;  // writes tried so far, the delivery's own the first
    };

    class RetryTimer : public TimeControl::InnerControl::BasicTimerState {
    public:
        RetryTimer(uint64_t dueMs, const std::shared_ptr<TimerQueue>& queue, std::weak_ptr<State> state)
            : BasicTimerState(dueMs, 0, qv::KelvoraThreadManager::GetInstanceObj(), queue, true),
              state_(std::move(state))
        {
        }
        void Execute() override
        {
            if (auto state = state_.lock()) {
                state->RunTries();
            }
        }

    private:
        const std::weak_ptr<State> state_;
    };

    // Writes the picture of `entry`; true once written (its jpeg is then empty). A picture of a
    // photo that is gone, before or once written, is dropped: its jpeg is emptied, the file it may
    // have written removed, and the answer is false. A picture of the running try (`ofTry`) leaves
    // the count before its owner is told, so the owner's callback already sees it gone.
    bool TryOne(Entry& entry, bool ofTry)
    {
        Picture& picture = entry.picture;
        const int32_t tryNumber = ++entry.tries;
        if (!exists_(picture.name)) {
            KLOGE(
                "photo [%s] is no longer queued (finished, deleted, or kept for a later start that processes it "
                "from its serialization), its kept picture for %s is dropped",
                picture.name.c_str(), picture.first.c_str());
            std::vector<uint8_t>().swap(picture.jpeg);
            return false;
        }
        std::string why;
        if (SaveBuffToFile(picture.first.c_str(), picture.jpeg.data(), static_cast<uint32_t>(picture.jpeg.size()),
                           &why) != 0) {
            KLOGE("photo [%s]: kept picture not written to %s at try %d: %s", picture.name.c_str(),
                  picture.first.c_str(), tryNumber, why.c_str());
            return false;
        }
        std::vector<uint8_t>().swap(picture.jpeg);
        if (!exists_(picture.name)) {
            // Finished meanwhile (processed from its serialization, or deleted): its clean-up may
            // have run before this file was there, so the file goes here.
            KLOGE("photo [%s] was finished while its kept picture was written to %s, which is removed (%s)",
                  picture.name.c_str(), picture.first.c_str(), RemoveFile(picture.first) ? "done" : "failed");
            return false;
        }
        KLOGI("photo [%s]: kept picture written to %s at try %d", picture.name.c_str(), picture.first.c_str(),
              tryNumber);
        if (ofTry) {
            MutexLock lock(mutex_);
            --trying_;
        }
        written_(picture);
        return true;
    }

    void ArmLocked(uint64_t delayMs) REQUIRES(mutex_)
    {
        try {
            timer_ = timers_->MakeTimer(std::make_shared<RetryTimer>(delayMs, timers_, weak_from_this()));
            armed_ = true;
        } catch (const std::exception& e) {
            KLOGE("%zu kept pictures wait, their next try is not scheduled: %s", kept_.size(), e.what());
        }
    }

    const std::function<bool(const std::string&)> exists_;
    const std::function<void(const Picture&)> written_;
    const size_t maxBytes_;
    const std::shared_ptr<TimerQueue> timers_;
    CallGate gate_;
    Mutex mutex_;
    std::deque<Entry> kept_ GUARDED_BY(mutex_);
    size_t bytes_ GUARDED_BY(mutex_) = 0;   // of the kept pictures, those of a running try included
    size_t trying_ GUARDED_BY(mutex_) = 0;  // pictures of the running try
    bool again_ GUARDED_BY(mutex_) = false;
    bool closed_ GUARDED_BY(mutex_) = false;
    bool armed_ GUARDED_BY(mutex_) = false;  // a try is scheduled
    uint64_t delayMs_ GUARDED_BY(mutex_) = kFirstDelayMs;
    TimeControl::timer timer_ GUARDED_BY(mutex_);
};

UnsavedPictures::UnsavedPictures(std::function<bool(const std::string& name)> exists,
                                 std::function<void(const Picture&)> written, size_t maxBytes)
    : state_(std::make_shared<State>(std::move(exists), std::move(written), maxBytes))
{
}

UnsavedPictures::~UnsavedPictures() { state_->Close(); }

bool UnsavedPictures::Keep(Picture& picture) { return state_->Keep(picture); }

void UnsavedPictures::StorageWorks() { state_->StorageWorks(); }

size_t UnsavedPictures::Count() const { return state_->Count(); }

void UnsavedPictures::Close() { state_->Close(); }

}  // namespace KelvoraNative
