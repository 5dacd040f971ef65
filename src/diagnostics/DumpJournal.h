// What the library's dump shows that no component keeps for itself: the last kEventCount events
// with their times, the outcomes counted since start, the waits the session is in, and the photos
// it holds out of their queues with the reason. Created by the facade with the facade (before
// Init) and shared with the session and the facade's status listener, which write it from the
// serial executor, pool workers, binder and host threads; the dump reads it from any thread.
// Every method takes only the journal's own short lock, copies or appends a few values and never
// calls out, so it can be called while holding any other lock of the library.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "kelvora/Enums.h"

namespace KelvoraNative {

class DumpJournal {
public:
    static constexpr size_t kEventCount = 64;

    // The outcomes counted since start (registrations are counted by the deferred queues).
    enum class Count : uint8_t {
        PROCESSED = 0,  // processed and handed to the host
        ESCAPED = 1,    // published unprocessed
        CANCELLED = 2,  // deleted by the user and cleaned up
        ABORTED = 3,    // processing aborted (the camera's needs won, or a deletion)
        FAILED = 4,     // a try that failed or timed out; the photo waits for another
    };
    static constexpr size_t kCountKinds = 5;

    // The waits of the session, each at most once at a time.
    enum class Wait : uint8_t {
        DISPATCH = 0,        // a dispatch pass takes the next photo on a pool worker
        PROCESS_RESULT = 1,  // the post-processing service's answer for a photo
        PRELO_IDLE = 2,      // the capture service to become idle
        VASK_COMM = 3,       // the post-processing service to be reached
        CLEAN_UPS = 4,       // the clean-up of the round's photos, before the round finishes
    };
    static constexpr size_t kWaitKinds = 5;

    struct Event {
        std::chrono::system_clock::time_point wall;
        std::chrono::steady_clock::time_point steady;
        std::string text;
    };
    struct WaitState {
        bool active = false;
        std::string what;          // what is awaited ("IMG_1")
        int32_t boundSeconds = 0;  // when the wait gives up
        std::chrono::steady_clock::time_point since;
    };
    struct Snapshot {
        std::chrono::steady_clock::time_point started;  // when the journal was created
        std::vector<Event> events;                      // oldest first, at most kEventCount
        std::array<uint64_t, kCountKinds> counts{};
        std::array<WaitState, kWaitKinds> waits;
        std::map<std::string, std::string> held;  // photo name to why it is out of its queue
    };

    DumpJournal();
    DumpJournal(const DumpJournal&) = delete;
    DumpJournal& operator=(const DumpJournal&) = delete;

    // Appends an event, dropping the oldest beyond kEventCount.
    void Record(std::string text) EXCLUDES(mutex_);
    // The session acted on `result` for photo `name`: counted by its kind and recorded.
    void Outcome(const std::string& name, ProcessResult result) EXCLUDES(mutex_);
    void Begin(Wait wait, std::string what, int32_t boundSeconds) EXCLUDES(mutex_);
    void End(Wait wait) EXCLUDES(mutex_);
    // Photo `name` is out of its queue for `why` until Release.
    void Hold(const std::string& name, std::string why) EXCLUDES(mutex_);
    void Release(const std::string& name) EXCLUDES(mutex_);

    Snapshot Read() const EXCLUDES(mutex_);

    static const char* ToText(Count count);
    static const char* ToText(Wait wait);
    // The word a text form of the vocabulary carries: "KelvoraState[BUSY]" gives "BUSY",
    // "ProcessResult::VASK_ABORT" gives "VASK_ABORT", a plain text itself.
    static std::string Word(const std::string& text);

private:
    void RecordLocked(std::string text) REQUIRES(mutex_);

    const std::chrono::steady_clock::time_point started_;
    mutable Mutex mutex_;
    // State below is protected by mutex_. The ring: events_[next_ % kEventCount] is overwritten next.
    std::array<Event, kEventCount> events_ GUARDED_BY(mutex_);
    uint64_t next_ GUARDED_BY(mutex_) = 0;
    std::array<uint64_t, kCountKinds> counts_ GUARDED_BY(mutex_){};
    std::array<WaitState, kWaitKinds> waits_ GUARDED_BY(mutex_);
    std::map<std::string, std::string> held_ GUARDED_BY(mutex_);
};

}  // namespace KelvoraNative
