// Callback records: plain records of function objects through which components call back. The
// receiving side fills the members with small forwarding functions, the calling side invokes
// them. The facade creates each record once (every member empty), hands it to both sides and
// keeps it for the life of the library; every member a caller uses is filled before its first call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "kelvora/Enums.h"
#include "kelvora/Records.h"

namespace KelvoraNative {

// Filled by the smart decision, called by the host status manager with the key that changed.
struct StatusListener {
    std::function<void(StatusKey)> onStatusChange;
};

// Filled by the deferred session, called by the smart decision and the state machine.
struct DeferredScheduleCB {
    std::function<void()> init;
    std::function<void()> dispatch;
    std::function<void()> process;
    std::function<void()> stop;
    std::function<void()> release;
    std::function<void()> finish;
    std::function<void()> notifyPreloIdle;
    std::function<void()> notifyVaskComm;
    std::function<bool(const std::string& assetType)> isUserSelected;
};

// Filled by the smart decision (forwarding to the strategy engine), called by the deferred session.
struct SmartDecisionCB {
    std::function<std::tuple<std::vector<std::string>, KelvoraEvent>()> decideDispatch;
    std::function<void(AssetMsg*)> decideProcess;
    std::function<bool(const std::string& assetType, bool userSelected)> validate;
    std::function<void()> decideOperate;
    std::function<bool(UserBehaviorState)> decideAbort;
    std::function<bool(UserBehaviorState)> decideWaitForPreloIdle;
    std::function<bool(UserBehaviorState)> decideNotifyPreloIdle;
    std::function<bool()> decideIsHighTemp;
    std::function<bool()> decideIsLowBattery;
    // Called by the session once Stop or Finish has published its state, so that a change that
    // arrived while the session was between states is decided again (under the decision mutex).
    std::function<void()> decideNotify;
    // Called by the session as a kept photo (at its rollback limit without a picture to escape with)
    // goes back to its queue: the next decision gives it one more try.
    std::function<void(const std::string& name)> allowKeptRetry;
};

// Filled by the deferred session, called by the image generator.
struct DeferredGeneratorCB {
    std::function<void(const std::string& name, PublishState)> publishImage;
    std::function<void(const std::string& name, std::string& path)> generateAssetPath;
    std::function<void(const std::string& name, std::string& src, std::string& dst)> generateAssetPaths;
    std::function<void()> notifyProcessResult;
    std::function<void()> waitForVaskComm;
    std::function<void()> notifyVaskComm;
    // Fills the copy with the stored record of the asset `name` (IAssetMgr::CopyAsset); false when
    // none is stored. Called on binder threads, which never hold a record of their own.
    std::function<bool(const std::string& name, AssetMsg& copy)> copyAsset;
};

// Filled by the image generator, called by the post-processing result listener.
struct ImageGeneratorCB {
    std::function<bool()> isAssetCancel;
    std::function<void(ProcessResult, const std::string& name)> notifyResult;
    std::function<void()> handleServiceDead;
    std::function<void(const std::string& name, std::string& path)> generateAssetPath;
};

// Filled by the asset generator, called by the capture-service listener.
struct AssetGeneratorCB {
    std::function<void()> handleServiceDead;
    std::function<void(const PreloState&)> onPreloStateChange;
    std::function<void(AssetMsg&)> onAssetRegister;
    std::function<void(const std::string& name, std::string& first, std::string& second, bool& isDouble)>
        generateAssetPath;
    std::function<void(const std::string& name)> onAssetQuickPublish;
    // The picture file `first` of `name` (its capture file, or the published original of a
    // double-publish photo whose capture file is `second`) could not be written; `jpeg` is its
    // picture. True when the generator took the picture over (it writes the file later and then
    // reports it as a delivery's written file is), false when it could not keep it (`jpeg` is then
    // left as it was).
    std::function<bool(const std::string& name, const std::string& first, const std::string& second, bool isDouble,
                       std::vector<uint8_t>& jpeg)>
        keepUnsavedCapture;
    // A capture file was written: storage works (again).
    std::function<void()> onCaptureWritten;
};

// Filled by the advise generator, called by the awareness clients.
struct AdviseGeneratorCB {
    std::function<void(std::tuple<int32_t, int32_t>&&)> onSystemStatusChange;
    std::function<void(UserBehaviorState)> onTaskStateChange;
};

// Filled by the smart decision, called by the state machine's attached actions; each member calls
// the member of the same name of the smart decision's DeferredScheduleCB, looked up at call time.
struct StateMachineListener {
    std::function<void()> init;
    std::function<void()> dispatch;
    std::function<void()> process;
    std::function<void()> stop;
    std::function<void()> release;
    std::function<void()> finish;
};

// Filled by the smart decision, called by the strategy engine.
struct StrategyEngineListener {
    std::function<bool(const std::string& assetType)> isUserSelected;
};

}  // namespace KelvoraNative
