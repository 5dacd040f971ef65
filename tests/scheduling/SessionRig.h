// A deferred session wired to the real host status manager, gmock collaborators and a decision
// record of test lambdas, with short time-outs and a fresh temporary filesystem root.
#pragma once

#include <gmock/gmock.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostStatusMgr.h"
#include "SessionMocks.h"
#include "asset/AssetFileName.h"
#include "common/FsRoot.h"
#include "config/Json.h"
#include "scheduling/DeferredSession.h"
#include "support/TempRoot.h"

namespace kelvora_test {

using ::testing::NiceMock;

struct Delays {
    int process = 5;
    int dispatch = 5;
    int preloIdle = 5;
    int vaskComm = 5;
    double spin = 0.001;
};

inline Json MakeConfig(const Delays& d)
{
    Json config;
    config["delay"]["process"] = d.process;
    config["delay"]["dispatch"] = d.dispatch;
    config["delay"]["preloIdle"] = d.preloIdle;
    config["delay"]["vaskComm"] = d.vaskComm;
    config["delay"]["spin"] = d.spin;
    return config;
}

// Records every KELVORA_STATE and KELVORA_EVENT value in the order they are set. The entries
// live with the listener, so a notification still arriving while the recorder goes away is safe.
class StatusRecorder {
public:
    explicit StatusRecorder(const std::shared_ptr<HostStatusMgr>& status) : sink_(std::make_shared<Sink>())
    {
        listener_ = std::make_shared<StatusListener>();
        // The manager owns the listener and calls it, so a plain pointer to it is enough.
        listener_->onStatusChange = [sink = sink_, mgr = status.get()](StatusKey key) {
            std::string entry;
            if (key == StatusKey::KELVORA_STATE) {
                KelvoraState state;
                mgr->GetStatus(state);
                entry = ToString(state);
            } else {
                KelvoraEvent event;
                mgr->GetStatus(event);
                entry = ToString(event);
            }
            std::lock_guard<std::mutex> lock(sink->mutex);
            sink->entries.push_back(entry);
            sink->changed.notify_all();
        };
        status->RegisterListener(StatusKey::KELVORA_STATE, listener_);
        status->RegisterListener(StatusKey::KELVORA_EVENT, listener_);
    }

    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> lock(sink_->mutex);
        return sink_->entries;
    }
    bool WaitFor(const std::string& entry)
    {
        std::unique_lock<std::mutex> lock(sink_->mutex);
        return sink_->changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(sink_->entries.begin(), sink_->entries.end(), entry) != sink_->entries.end();
        });
    }

private:
    struct Sink {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> entries;  // guarded by mutex
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<StatusListener> listener_;
};

struct SessionRig {
    explicit SessionRig(const Delays& delays = Delays())
    {
        root = temp.Path().string();
        status = std::make_shared<HostStatusMgr>();
        assets = std::make_shared<NiceMock<MockAssetMgr>>();
        generator = std::make_shared<NiceMock<MockImageGenerator>>();
        ON_CALL(*generator, RegisterDeferredCB(::testing::_)).WillByDefault(::testing::SaveArg<0>(&generatorCB));
        ON_CALL(*assets, GenerateAssetPath(::testing::_, ::testing::A<std::string&>()))
            .WillByDefault([this](const std::string& name, std::string& path) { path = Processed(name); });
        // Stage changes land on the records the test tracks, as they do in the real queues.
        ON_CALL(*assets, Update(::testing::_, ::testing::A<AssetStage>()))
            .WillByDefault([this](const std::string& name, AssetStage stage) {
                auto it = tracked.find(name);
                if (it != tracked.end()) {
                    it->second->stage = stage;
                }
            });
        decision = std::make_shared<SmartDecisionCB>();
        decision->decideDispatch = [] { return std::make_tuple(std::vector<std::string>{}, KelvoraEvent::READY2STOP); };
        decision->decideProcess = [this](AssetMsg*) { status->SetStatus(ProcessFlow::VASK_FULL_PROCESS); };
        decision->validate = [](const std::string&, bool) { return true; };
        decision->decideOperate = [] {};
        decision->decideAbort = [](UserBehaviorState) { return false; };
        decision->decideWaitForPreloIdle = [](UserBehaviorState) { return false; };
        decision->decideNotifyPreloIdle = [](UserBehaviorState) { return false; };
        decision->decideIsHighTemp = [] { return false; };
        decision->decideIsLowBattery = [] { return false; };
        session = std::make_shared<DeferredSession>(status, generator, nullptr, assets, MakeConfig(delays));
        session->RegisterSmartDecisionCB(decision);
    }
    ~SessionRig() { session.reset(); }

    // Call before the session runs; the map is only read afterwards.
    void Track(AssetMsg& asset) { tracked[asset.name] = &asset; }

    void AddTasks(int n)
    {
        for (int i = 0; i < n; ++i) {
            status->SetStatus(QueueState::ADD_QUEUE_TASK);
        }
    }
    QueueMsg Queue()
    {
        QueueMsg msg;
        status->GetStatus(msg);
        return msg;
    }
    // The published path the asset store gives `name`'s processed picture.
    std::string Processed(const std::string& name) const { return root + "/" + name + ".jpg"; }
    // Writes the processed picture of `name` where the service's answer leaves it: under its output
    // name, which the session renames when it publishes.
    void WriteProcessed(const std::string& name) const
    {
        std::ofstream(KelvoraNative::OutputPathOf(Processed(name))) << "processed:" << name;
    }
    // The image generator reports `result` and wakes the session, as it does on every outcome.
    void Report(ProcessResult result)
    {
        status->SetStatus(result);
        generatorCB->notifyProcessResult();
    }

    kelvora_test::TempRoot temp{"kelvora-session"};
    std::string root;
    std::shared_ptr<HostStatusMgr> status;
    std::shared_ptr<NiceMock<MockAssetMgr>> assets;
    std::shared_ptr<NiceMock<MockImageGenerator>> generator;
    std::shared_ptr<DeferredGeneratorCB> generatorCB;
    std::shared_ptr<SmartDecisionCB> decision;
    std::map<std::string, AssetMsg*> tracked;
    std::shared_ptr<DeferredSession> session;
};

}  // namespace kelvora_test
