// A host around the library's facade for the end-to-end tests: a temporary root with the
// configuration file, the simulated capture, post-processing and awareness services, the host's
// status manager (host/) and a publish function that records every path it is given. The tests
// reach the library only through KelvoraNativeCreator and the ISentio view it hands out, and play
// the camera through the simulated capture service. One rig at a time per process (the service
// registries are process-wide).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AwarenessService.h"
#include "HostStatusMgr.h"
#include "kelvora/KelvoraNativeCreator.h"
#include "sim/SimCaptureService.h"
#include "sim/SimVaskService.h"
#include "support/TempRoot.h"

namespace kelvora_test {

inline constexpr std::chrono::seconds kBound{25};

// Every path the host was asked to publish, in order.
class PublishLog {
public:
    void Add(const std::string& path);
    std::vector<std::string> Paths() const;
    // Waits until `count` paths arrived; false after kBound.
    bool WaitFor(size_t count) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> paths_;  // guarded by mutex_
};

// The example configuration of tests/data, as a document a test may change before it is written.
nlohmann::json ExampleConfig();

class FacadeRig {
public:
    struct Services {
        bool capture = true;
        bool vask = true;
    };

    // Starts the services and writes `config` under a fresh root (the root is kept by `root`, so a
    // restart may pass one that already has a database).
    explicit FacadeRig(const nlohmann::json& config, KelvoraSim::SimFlavour flavour = KelvoraSim::SimFlavour::kAidl);
    FacadeRig(const nlohmann::json& config, KelvoraSim::SimFlavour flavour, Services services);
    ~FacadeRig();
    FacadeRig(const FacadeRig&) = delete;
    FacadeRig& operator=(const FacadeRig&) = delete;

    // Constructs the facade (and a status manager if there is none) and runs Init; with a session, registers the
    // recording publish function.
    void Start();
    // Destroys the facade and the status manager, as the end of the host process would; the
    // services and the root stay for the next Start.
    void Stop();
    bool HasSession();

    // The host's reports.
    void UserAway();
    void CameraOpen();
    // A capture in the camera's order; the serialization notice makes the asset fully processable.
    bool Capture(const std::string& name, bool doublePublish = false);

    // Waits (up to kBound) until `condition` holds; it is checked at every change of the
    // session's state, its asset or the queue.
    bool WaitUntil(const std::function<bool()>& condition);
    // Waits until the session is idle with no task left.
    bool WaitIdle();
    KelvoraNative::QueueMsg Queue();
    // Checks every captured, not deleted asset: published once (a double-publish asset: its
    // original once and its processed picture once), each a complete JPEG; deleted assets never
    // published; no row left; the session idle.
    struct Expected {
        std::vector<std::string> captured;
        std::vector<std::string> doubles;  // captured as double-publish assets
        std::vector<std::string> deleted;
    };
    void ExpectInvariant(const Expected& expected);

    std::shared_ptr<KelvoraNative::HostStatusMgr> status;
    std::shared_ptr<KelvoraSim::SimCaptureService> capture;
    std::shared_ptr<KelvoraSim::SimVaskService> vask;
    std::shared_ptr<KelvoraSim::AwarenessService> awareness;
    std::unique_ptr<KelvoraNative::KelvoraNativeCreator> library;
    std::shared_ptr<KelvoraNative::ISentio> sentio;
    std::shared_ptr<PublishLog> published = std::make_shared<PublishLog>();
    TempRoot root{"kelvora-facade"};
};

}  // namespace kelvora_test
