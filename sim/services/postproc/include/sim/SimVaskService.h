// A simulated post-processing camera service (IVaskService) in either flavour, registered through
// the stand-in service managers. It loads (task 2) and unloads (task 5) resources, accepts or
// refuses a task by its code, answers each accepted process task (3) once, after a set latency,
// through the registered callback's proxy (so the answer arrives in the library on a binder
// thread) with a processed JPEG (real JPEG data that visibly differs from the unprocessed one) in
// a shared-memory graphic buffer, or with a failure status; AbortTask drops the answers still
// pending. It can die and come back, and it records what it received. Thread-safe. Answers come
// from one worker thread of the service; destroying the service stops it and kills the service.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/JpegBuffer.h"
#include "sim/SimFlavour.h"

namespace KelvoraSim {

std::string VaskAidlInstance();  // descriptor + "/default"
std::string VaskHidlFqName();    // "vendor.orvel.hardware.camera.vask@1.0::IVaskService"
inline const char* VaskHidlInstance() { return "cameravaskservice"; }

// Task codes of VaskTaskRequest.
enum : int32_t { kVaskTaskStart = 2, kVaskTaskProcess = 3, kVaskTaskStop = 5, kVaskTaskDelete = 6 };

struct VaskTask {
    int32_t task = 0;
    std::string name;
    int32_t priority = 0;
};

// How the service answers process tasks from now on.
struct VaskAnswer {
    int32_t kStatus = 0;  // PostProcStatus: KS_SUCCEEDED
    BufferFault fault = BufferFault::kNone;
    uint32_t width = 640;
    uint32_t height = 480;
    // When set, the JPEG bytes the answer carries in place of the generated picture.
    std::shared_ptr<const std::vector<uint8_t>> jpeg;
};

struct VaskRecord {
    std::vector<VaskTask> tasks;  // every TriggerTask, in order
    std::vector<std::string>
        calls;  // "TriggerTask <code> <name>", "AbortTask", "ClearSerializeFiles", "RegisterCallback"
    std::vector<std::string> answered;  // names answered with NotifyCompleteEvent, in order
    std::vector<std::string> aborted;   // names whose pending answer an abort dropped
    int callbackRegistrations = 0;
    bool resourcesLoaded = false;
};

class SimVaskService {
public:
    struct Options {
        bool declare = true;
        bool registerService = true;
        // A process task while resources are not loaded is refused with code 1.
        bool requireStart = true;
    };

    static std::shared_ptr<SimVaskService> Start(SimFlavour flavour, Options options);
    static std::shared_ptr<SimVaskService> Start(SimFlavour flavour) { return Start(flavour, Options{}); }
    ~SimVaskService();
    SimVaskService(const SimVaskService&) = delete;
    SimVaskService& operator=(const SimVaskService&) = delete;

    SimFlavour Flavour() const;
    // Registers the service (nothing to do while registered); after a death it comes back under a
    // new node, as with Revive. False when registration failed.
    bool Register();

    // --- the library's side
    bool WaitForCallback(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Waits until at least `count` TriggerTask calls arrived / `count` answers were sent.
    bool WaitForTasks(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    bool WaitForAnswers(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    VaskRecord Record() const;
    // Calls `hook` with the text that `calls` records ("TriggerTask 3 <name>", "AbortTask", ...) as
    // each call reaches the service, before the service acts on it: on the calling binder thread,
    // with the service's lock held, so the hook must not call the service. Empty removes it.
    void OnCallForTesting(std::function<void(const std::string& call)> hook);

    // --- behaviour
    void SetLatency(std::chrono::milliseconds latency);
    void SetAnswer(const VaskAnswer& answer);
    // How process tasks for `name` are answered from now on, whatever SetAnswer says.
    void SetAnswerFor(const std::string& name, const VaskAnswer& answer);
    // TriggerTask with `task` answers `code` (0 accepts again).
    void SetTaskResult(int32_t task, int32_t code);
    // While held, accepted process tasks wait (not answered) until released or aborted.
    void HoldAnswers(bool hold);
    // Every call of the named method ("TriggerTask", "AbortTask", "ClearSerializeFiles",
    // "RegisterCallback") fails its transaction while set.
    void FailCall(const std::string& method, bool fail);
    // Sends a NotifyCompleteEvent for `name` now, unasked (for tests of stray answers).
    bool SendAnswer(const std::string& name, const VaskAnswer& answer);
    // The JPEG bytes that an answer for `name` carries (to compare with what the library wrote).
    static std::vector<uint8_t> ProcessedJpeg(uint32_t width = 640, uint32_t height = 480);
    // The JPEG bytes an answer planned as `answer` carries: its own, or ProcessedJpeg of its size.
    static std::vector<uint8_t> AnswerJpeg(const VaskAnswer& answer);

    bool Die();
    bool Revive();

    struct State;

private:
    explicit SimVaskService(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace KelvoraSim
