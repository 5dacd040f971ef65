// The host client's binder callback object: the SDK calls it on a binder thread when the service
// grants, pauses or stops the hosted task, and it hands the task state to the advise generator's
// callback record. Held by the client and the SDK.
#pragma once

#include <sentio/SentioSdk.h>

#include <memory>
#include <string>

#include "kelvora/CallbackRecords.h"

namespace KelvoraNative {

class ISentioHostListener : public IHostingTaskCallback {
public:
    explicit ISentioHostListener(std::shared_ptr<AdviseGeneratorCB> cb);
    ~ISentioHostListener() override;

    void notifyStartTask() override;
    void notifyPauseTask(const std::string& reason) override;
    void notifyStopTask(const std::string& reason) override;

private:
    void Tell(UserBehaviorState state);

    const std::shared_ptr<AdviseGeneratorCB> cb;
};

}  // namespace KelvoraNative
