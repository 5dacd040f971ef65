// The status manager of one simulated host process: host/'s HostStatusMgr behind a gate that
// closes when the process dies. After Close every set is dropped (no value changes, no listener
// is told), as nothing of a dead process reaches anyone any more; reads still answer the last
// values. Thread-safe, like the manager it wraps.
#pragma once

#include <atomic>
#include <memory>

#include "HostStatusMgr.h"

namespace KelvoraSim {

class StatusGate : public KelvoraNative::IStatusMgr {
public:
    StatusGate() = default;

    void Close() { open_ = false; }
    bool IsOpen() const { return open_; }
    // The host's own control of the queue snapshot.
    void SetUserClick(bool userClick);

    void RegisterListener(KelvoraNative::StatusKey key,
                          const std::shared_ptr<KelvoraNative::StatusListener>& listener) override;
    void SetStatus(KelvoraNative::UserBehaviorState state) override;
    void GetStatus(KelvoraNative::UserBehaviorMsg& msg) override;
    void SetStatus(KelvoraNative::KelvoraState state) override;
    void GetStatus(KelvoraNative::KelvoraState& state) override;
    void SetStatus(KelvoraNative::KelvoraEvent event) override;
    void GetStatus(KelvoraNative::KelvoraEvent& event) override;
    void SetStatus(KelvoraNative::PreloState state) override;
    void GetStatus(KelvoraNative::PreloState& state) override;
    void SetStatus(KelvoraNative::VaskState state) override;
    void GetStatus(KelvoraNative::VaskState& state) override;
    void SetStatus(KelvoraNative::ProcessFlow flow) override;
    void GetStatus(KelvoraNative::ProcessFlow& flow) override;
    void SetStatus(KelvoraNative::ProcessResult result) override;
    void GetStatus(KelvoraNative::ProcessResult& result) override;
    void SetReserved(int32_t value) override;
    void GetReserved(int32_t& value) override;
    void SetStatus(uint8_t stage) override;
    void SetStatus(KelvoraNative::AssetMsg* msg) override;
    void GetStatus(KelvoraNative::AssetMsg*& msg) override;
    void SetStatus(KelvoraNative::QueueState change) override;
    void GetStatus(KelvoraNative::QueueMsg& msg) override;
    void SetStatus(KelvoraNative::ThermalLevel level) override;
    void GetStatus(KelvoraNative::ThermalLevel& level) override;
    void SetStatus(KelvoraNative::BatteryLevel level) override;
    void GetStatus(KelvoraNative::BatteryLevel& level) override;

private:
    template <typename V>
    void Set(V value)
    {
        if (open_) {
            inner_.SetStatus(value);
        }
    }

    KelvoraNative::HostStatusMgr inner_;
    std::atomic<bool> open_{true};
};

}  // namespace KelvoraSim
