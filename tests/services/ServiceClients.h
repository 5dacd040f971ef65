// Test-side clients of the simulated services in both flavours, doing what the library's clients
// do: look the service up, link to its death, register a listener or callback, and read each
// delivered buffer the way the library does (import, map, blob record, JPEG). What arrived is
// recorded flavour-neutrally. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cutils/native_handle.h>

#include "base/Mutex.h"
#include "sim/JpegPicture.h"
#include "sim/SimFlavour.h"

namespace kelvora_test {

using KelvoraSim::SimFlavour;

// What reading one delivered buffer gave.
enum class BufferOutcome { kNone, kJpeg, kNoDescription, kNotImportable, kNotMappable, kBadBlobRecord, kNotAJpeg };

struct Delivery {
    std::string name;
    int32_t kind = -1;    // capture deliveries
    int32_t status = -1;  // capture status or kStatus
    BufferOutcome buffer = BufferOutcome::kNone;
    KelvoraSim::JpegInfo jpeg;
};

// Received calls, in order; tests wait on them with a bound.
class Inbox {
public:
    void Add(const Delivery& delivery);
    void AddStatus(int32_t status);
    bool WaitFor(size_t deliveries, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::vector<Delivery> Deliveries();
    std::vector<int32_t> Statuses();
    bool AllOnBinderThreads();

private:
    KelvoraNative::Mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_ GUARDED_BY(mutex_);
    std::vector<int32_t> statuses_ GUARDED_BY(mutex_);
    bool allOnBinder_ GUARDED_BY(mutex_) = true;
};

// Reads the JPEG out of a delivered buffer as the library's buffer step does; the handle stays the caller's.
BufferOutcome ReadBuffer(const native_handle_t* handle, int32_t size, bool haveDescription, KelvoraSim::JpegInfo* jpeg);

class CaptureClient {
public:
    // Null when the service cannot be found.
    static std::unique_ptr<CaptureClient> Connect(SimFlavour flavour);
    virtual ~CaptureClient() = default;
    virtual bool RegisterListener() = 0;
    virtual bool ReleaseListener() = 0;
    virtual int Deaths() = 0;
    Inbox inbox;
};

class VaskClient {
public:
    static std::unique_ptr<VaskClient> Connect(SimFlavour flavour);
    virtual ~VaskClient() = default;
    virtual bool RegisterCallback() = 0;
    // False when the transaction failed; else *code is the service's answer.
    virtual bool Trigger(int32_t task, const std::string& name, int32_t* code) = 0;
    virtual bool Abort() = 0;
    virtual int Deaths() = 0;
    Inbox inbox;
};

}  // namespace kelvora_test
