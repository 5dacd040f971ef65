// The clean-up of the photos the session finished. Each photo gets four pool tasks: one runs the
// first three in order (tell the host of the published picture, remove the capture file, mark the
// row processed) and posts the fourth, which clears the serialized files beside them. The order
// never loses a photo: a crash in between publishes it once more at the next start. Every task
// holds a ticket of the round, so that the session can wait for all of them (Finish, its
// destructor), and, for the last photo of a round, a ticket of its caller, who waits for the four.
// A ticket counts down when its task is done or when the pool drops the task unrun (at exit), so no
// wait is left behind. The tasks hold what they use (the asset manager, the image generator, the
// host's publish function) and never the session. Owned by the session, which calls Post on the
// serial executor or a pool worker and the waits on the serial executor and in its destructor.
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "concurrency/CountDownLatch.h"
#include "kelvora/Enums.h"
#include "kelvora/IAssetMgr.h"
#include "kelvora/IImageGenerator.h"

namespace KelvoraNative {

class CleanUpTasks {
public:
    using PublishFn = std::function<void(const std::string&)>;

    // Either may be null for a session built only to check its configuration; Post needs both.
    CleanUpTasks(std::shared_ptr<IAssetMgr> assets, std::shared_ptr<IImageGenerator> generator);
    CleanUpTasks(const CleanUpTasks&) = delete;
    CleanUpTasks& operator=(const CleanUpTasks&) = delete;

    // Posts the tasks of `name`, finished with `result`: a success publishes the processed picture
    // through `publish` (the host's function as it is now), a success or a cancel removes the
    // capture file, those and an escape mark the row. The paths are resolved before it returns,
    // while the photo is still indexed. With `waitForThem` it returns once the four tasks ran (on a
    // pool worker it runs them itself, in order).
    void Post(const std::string& name, ProcessResult result, bool waitForThem, PublishFn publish);
    // The tasks posted and not yet done; a snapshot, for logs and the dump.
    int32_t Running() const;
    // Until every task posted is done; the bounded one says whether they were within `seconds`.
    void WaitAll();
    bool WaitAll(int32_t seconds);

    // Hands `path` to `publish`; an unset function or an empty path (an unknown photo) is refused
    // with a line. True when the host was told.
    static bool PublishTo(const PublishFn& publish, const std::string& name, const std::string& path);

private:
    struct Photo;
    struct Tickets;

    std::shared_ptr<Photo> Resolve(const std::string& name, ProcessResult result, PublishFn publish) const;
    // One task running `step` on `photo`; its tickets are taken now.
    std::function<void()> Task(const std::shared_ptr<Photo>& photo, void (*step)(Photo&), const char* doneLine,
                               const std::shared_ptr<CountDownLatch>& caller);
    static void Tell(Photo& photo);
    static void RemoveCapture(Photo& photo);
    static void MarkRow(Photo& photo);
    static void ClearSerialized(Photo& photo);

    const std::shared_ptr<IAssetMgr> assets;
    const std::shared_ptr<IImageGenerator> generator;
    // Counts the tasks posted and not yet done.
    const std::shared_ptr<CountDownLatch> running;
};

}  // namespace KelvoraNative
