// The library's side of the capture-side camera service. Owns the callback record it registers with
// the capture-service client; turns capture-pipeline states into awareness states for the session or
// PRELO_STATE values, registrations into queue entries and quality updates of the asset manager, and
// reconnects after the service died or when it was not there to connect to. Created, connected and
// released by the facade on the host's thread; the listener calls the On* members on binder
// threads, HandleServiceDead runs on the binder thread of the death notice. Reconnection attempts
// run on pool workers through a Reconnector (one at once, then every 500 ms until one connects);
// no lookup waits for the service. A capture whose file could not be written keeps its picture in
// the generator's UnsavedPictures, which writes it later (on pool workers); the photo is reported as
// having its picture (LOW, and a double-publish photo's original published) only once it is written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "camera/UnsavedPictures.h"
#include "concurrency/CallGate.h"
#include "concurrency/Reconnector.h"
#include "kelvora/CallbackRecords.h"
#include "kelvora/IAssetMgr.h"
#include "kelvora/IPreloClient.h"
#include "kelvora/ISentio.h"
#include "kelvora/IStatusMgr.h"

namespace KelvoraNative {

class AssetGenerator {
public:
    // Registers the callback record with `client`. The collaborators are shared; the record reaches
    // this generator only while it lives (the destructor cuts it and waits for the calls inside it),
    // and a reconnection task holds the collaborators themselves, so either may outlive it.
    AssetGenerator(const std::shared_ptr<IPreloClient>& client, const std::shared_ptr<IStatusMgr>& statusMgr,
                   const std::shared_ptr<IAssetMgr>& assetMgr);
    // Tries the kept pictures once more (UnsavedPictures::Close); must not run inside one of this
    // generator's own callbacks.
    virtual ~AssetGenerator();
    AssetGenerator(const AssetGenerator&) = delete;
    AssetGenerator& operator=(const AssetGenerator&) = delete;

    // Connects now; false when the service is not there or refused the listener.
    virtual bool ConnectService();
    // Connects once the service is there: attempts on pool workers until one succeeds.
    virtual void ConnectWhenThere();
    // Releases the capture side once every asset registered through this generator has had a
    // picture (unprocessed or serialized), waiting for each at most kPictureWait from the later
    // of the release's start and its registration (one stored while the release waits gets its
    // own wait); registrations that arrive afterwards are refused until the service is connected
    // again.
    virtual void ReleaseService();
    // Tests only: how long ReleaseService waits for the pictures (kPictureWait otherwise).
    void SetPictureWaitForTesting(std::chrono::milliseconds wait);
    // Stores the session's awareness view; a null pointer is ignored.
    virtual void SetCallBack(const std::shared_ptr<ISentio>& sentio);
    // Starts the reconnection and returns at once; its first attempt reports SERVICE_DEAD.
    virtual void HandleServiceDead();
    virtual void OnPreloStateChange(const PreloState& state);
    virtual void OnAssetRegister(AssetMsg& msg);
    virtual void OnAssetQuickPublish(const std::string& name);
    // Takes over the picture of a capture whose file `first` could not be written; false when it
    // cannot be kept (see UnsavedPictures::Keep), `jpeg` then left as it was.
    bool KeepUnsavedCapture(const std::string& name, const std::string& first, const std::string& second, bool isDouble,
                            std::vector<uint8_t>& jpeg);
    // How many pictures wait for their capture file.
    size_t UnsavedCount() const;
    UserBehaviorState ConvertPrelo2UserBehavior(PreloState state);

private:
    struct Recovery;
    std::shared_ptr<ISentio> Sentio();
    // The listener is registered again: registrations are accepted again.
    void Reattached() EXCLUDES(registerMutex);

    static constexpr std::chrono::seconds kPictureWait{2};

    Mutex sentioMutex;
    std::shared_ptr<ISentio> sentio GUARDED_BY(sentioMutex);
    std::shared_ptr<IPreloClient> client;
    std::shared_ptr<IStatusMgr> statusMgr;
    std::shared_ptr<IAssetMgr> assetMgr;
    // Serialises the look-up and the enqueue of new assets, so a name registered twice (at once on
    // two binder threads, or again after a reconnection) is queued and counted once; path look-ups
    // of delivered pictures take it too, so they never fall between a row and its record.
    Mutex registerMutex;
    std::set<std::string> awaitingPicture GUARDED_BY(registerMutex);  // registered, no picture yet
    bool released GUARDED_BY(registerMutex) = false;
    // When the last registration was stored: a release waiting for pictures gives it the full wait.
    std::chrono::steady_clock::time_point lastStored GUARDED_BY(registerMutex);
    std::chrono::milliseconds pictureWait GUARDED_BY(registerMutex) = kPictureWait;
    std::condition_variable pictureArrived;  // awaitingPicture lost a name
    // Lets the record and the reconnection reach this generator; closed by the destructor.
    const std::shared_ptr<CallGate> gate;
    // The record registered with the client; the written kept pictures are reported through it,
    // as a delivery's are.
    std::shared_ptr<AssetGeneratorCB> record;
    UnsavedPictures unsaved;
    // What the reconnection attempts touch, shared with them: destruction cancels the next
    // attempt but never waits for one that is connecting, which then finds the generator gone.
    const std::shared_ptr<Recovery> recovery;
    Reconnector reconnector;
};

}  // namespace KelvoraNative
