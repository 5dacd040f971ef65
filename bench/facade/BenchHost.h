// A host around the library's facade for the benchmarks: a temporary root with the configuration
// file, the simulated capture, post-processing and awareness services (AIDL), the host's status
// manager (host/) and a publish function that counts. The benchmarks reach the library only
// through KelvoraNativeCreator and its ISentio view, and play the camera through the simulated
// capture service. One host at a time per process (the service registries are process-wide);
// driven from the benchmark's thread, while notifications arrive on the library's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AwarenessService.h"
#include "HostStatusMgr.h"
#include "kelvora/KelvoraNativeCreator.h"
#include "sim/SimCaptureService.h"
#include "sim/SimVaskService.h"

namespace kelvora_bench {

inline constexpr std::chrono::seconds kBound{120};

class BenchHost {
public:
    // Makes the root (with the configuration of tests/data), the library's parent directories and
    // the photo directory, and starts the services. Ready() tells whether all of that worked.
    BenchHost();
    ~BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Root() const { return root_; }

    // A fresh status manager and facade, Init, and (with a session) the counting publish function.
    // False when Init left the library without a session.
    bool StartLibrary();
    // Destroys the facade and the status manager, as the end of the host process would.
    void StopLibrary();

    // The host's reports, in order.
    void Report(std::initializer_list<KelvoraNative::UserBehaviorState> states);
    void ReportBattery(int32_t percent);

    // Waits until `condition` holds, checked at every change of the session's state, its asset or
    // the queue and at every publication; false after `bound`.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds bound = kBound);
    KelvoraNative::KelvoraState State();
    KelvoraNative::QueueMsg Queue();
    size_t Published();
    // Removes the published pictures (between iterations; the host's gallery would own them).
    void ClearPublished();

    std::shared_ptr<KelvoraSim::SimCaptureService> capture;
    std::shared_ptr<KelvoraSim::SimVaskService> vask;
    std::shared_ptr<KelvoraSim::AwarenessService> awareness;
    std::shared_ptr<KelvoraNative::HostStatusMgr> status;
    std::unique_ptr<KelvoraNative::KelvoraNativeCreator> library;
    std::shared_ptr<KelvoraNative::ISentio> sentio;

private:
    struct Watch {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> published;  // guarded by mutex
        uint64_t changes = 0;                // guarded by mutex; counts every notification
        void Notify();
    };

    std::string root_;
    bool ready_ = false;
    std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
};

// A baseline JPEG of about `bytes` bytes, as a camera's picture of that size: a real picture padded
// with comment segments, which decoders skip.
std::shared_ptr<const std::vector<uint8_t>> CameraSizedJpeg(size_t bytes, bool processed);

// The p-th percentile (0..100) of `samples`, which it sorts; 0 for none.
double Percentile(std::vector<double>& samples, double p);

}  // namespace kelvora_bench
