// The camera's pictures whose capture file could not be written when they arrived (the documents
// capture directory full, read-only or failing): kept in memory, within a bound, and written again
// later, until each is written or its photo is gone. Owned by the asset generator, which keeps a
// picture from the capture service's binder thread (Keep) and is told once each is written
// (`written`, on the pool worker of the try). Tries run on the process pool, handed over by a
// timer of the library's process-wide queue (TimerQueue::Process): the first 1 s after a picture
// is kept, each failed one doubling the delay up to 5 minutes; a capture file written meanwhile
// (StorageWorks) brings the next try forward to at once and the delay back to 1 s. One try at a
// time, for every kept picture in the order they came. Thread-safe.
//
// A kept picture is not durable: if the process ends before it is written, it is lost, and the
// destruction names each such photo. Every line names the photo and its capture file; a failed
// write adds the step that failed and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KelvoraNative {

class UnsavedPictures {
public:
    // At most this many bytes of pictures are kept at once.
    static constexpr size_t kMaxBytes = size_t{64} << 20;
    static constexpr uint64_t kFirstDelayMs = 1000;
    static constexpr uint64_t kMaxDelayMs = 5 * 60 * 1000;

    struct Picture {
        std::string name;
        // The file the picture goes to: its capture file, or a double-publish photo's published
        // original, which is copied to the capture file `second` once written.
        std::string first;
        std::string second;
        bool isDouble = false;
        std::vector<uint8_t> jpeg;
    };

    // `exists(name)` answers whether the photo is still queued and not deleted (the picture of one
    // that is not is dropped, with a line, and a file written for it meanwhile removed); `written(picture)` runs once
    // its capture file is written and durable, without a lock of this class held (its jpeg is empty by then).
    UnsavedPictures(std::function<bool(const std::string& name)> exists, std::function<void(const Picture&)> written,
                    size_t maxBytes = kMaxBytes);
    // Close, if the owner has not.
    ~UnsavedPictures();
    UnsavedPictures(const UnsavedPictures&) = delete;
    UnsavedPictures& operator=(const UnsavedPictures&) = delete;

    // Takes `picture` over and schedules its write. False (with a line naming the photo and why)
    // when it would pass the bound or the owner is going; `picture` is then left as it was.
    bool Keep(Picture& picture);
    // A capture file was written: the next try comes at once, with the delay back at its start.
    void StorageWorks();
    // How many pictures are kept.
    size_t Count() const;
    // Waits for a running try, then tries every kept picture once more on the calling thread (its
    // `written` runs there); a picture still not written is dropped with a line that says it is lost.
    // Later Keep calls are refused and no try runs after it. The owner calls it while `exists` and
    // `written` may still be called.
    void Close();

private:
    class State;
    std::shared_ptr<State> state_;
};

}  // namespace KelvoraNative
