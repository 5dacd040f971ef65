// The library put together by the facade's own wiring (LibraryWiring) over the host's status
// manager: the asset manager with its quick-escape queue and one deferred queue per configured type
// over the real database file, the deferred session, the smart decision with its strategy engine
// and state machine, and the library's asset generator. Only the post-processing service (behind
// the image generator), the awareness service (behind the advise generator) and the capture-side
// client (under the asset generator) are fakes. The test plays the capture service (registrations
// and pictures reach the asset manager as the asset generator hands them on; a double-publish
// picture is published through the asset generator) and the host (ISentio, publishing).
//
// Build() reads the configuration file at ConfigFilePath() under the current filesystem root; the
// components live until the Assembly is destroyed, which disassembles them as the facade does.
// Work still queued on the process-wide pool and serial executor then finds the session gone.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "FakeServices.h"
#include "HostStatusMgr.h"
#include "LibraryWiring.h"
#include "asset/AssetMgr.h"
#include "scheduling/DeferredSession.h"

namespace kelvora_test {

// The host's status manager with one hook, called on the setter's thread before a KELVORA_STATE
// value is stored: a host report can be placed at a chosen point of the session's work.
class HookedStatusMgr : public HostStatusMgr {
public:
    explicit HookedStatusMgr(std::function<void(KelvoraState)> beforeState) : beforeState_(std::move(beforeState)) {}
    using HostStatusMgr::SetStatus;
    void SetStatus(KelvoraState state) override
    {
        if (beforeState_) {
            beforeState_(state);
        }
        HostStatusMgr::SetStatus(state);
    }

private:
    const std::function<void(KelvoraState)> beforeState_;
};

class Assembly {
public:
    // Null (with a test failure) when the configuration cannot be read or does not validate.
    // `beforeRebuild` runs once everything is wired, just before the session rebuilds its queues from
    // the table (a capture side that announces photos as the library starts).
    static std::unique_ptr<Assembly> Build(const std::shared_ptr<Journal>& journal,
                                           std::function<void(KelvoraState)> beforeState = {},
                                           std::function<void(Assembly&)> beforeRebuild = {});
    ~Assembly();
    Assembly(const Assembly&) = delete;
    Assembly& operator=(const Assembly&) = delete;

    // The capture side, as the asset generator reports it.
    void CaptureBusy();
    void CaptureIdle();
    void Register(const std::string& name, const std::string& createTime, bool doublePublish = false);
    // A registration as the asset generator handles it: ignored for a name queued already, counted
    // only when the asset manager stored it. True when it was stored.
    bool Announce(const std::string& name, const std::string& createTime, bool doublePublish);
    // Writes the unprocessed picture where the asset manager says and raises the quality to LOW;
    // with `serialized` a serialization notice follows, which makes the asset fully processable.
    void Deliver(const std::string& name, bool serialized);

    // The host: the user left the camera and the gallery and the screen went off; the battery is
    // reported high unless told otherwise.
    void UserAway(bool reportBattery = true);

    // A double-publish asset's unprocessed picture: written to its published original, copied to
    // the temporary file, published at once through the quick-escape queue, then LOW.
    void DeliverDouble(const std::string& name);
    AssetMgr& Assets() { return *wiring_->Assets(); }
    // Runs `hook` inside each release of the capture side, before the release returns (on the
    // session's thread), as a capture service that still has a photo on its way would. Replacing
    // it waits for a hook that is running.
    void OnCaptureRelease(std::function<void()> hook);

    std::string CaptureFile(const std::string& name);
    std::string PublishedFile(const std::string& name);
    QueueMsg Queue();

    std::shared_ptr<HostStatusMgr> status;
    std::shared_ptr<FakeImageGenerator> image;
    std::shared_ptr<DeferredSession> session;

private:
    explicit Assembly(const std::shared_ptr<Journal>& journal);
    bool Init(std::function<void(KelvoraState)> beforeState, const std::function<void(Assembly&)>& beforeRebuild);

    std::shared_ptr<Journal> journal_;
    std::shared_ptr<StatusListener> watcher_;
    std::shared_ptr<FakeCaptureClient> capture_;
    std::unique_ptr<LibraryWiring> wiring_;
};

}  // namespace kelvora_test
