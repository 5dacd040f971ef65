// How the library's components are built and connected: the asset manager with its queues, the
// three generators, the deferred session and the smart decision with its strategy engine and state
// machine, all wired through the callback records. Owns all of them, the status listener it
// registers with the status manager and the gate that listener forwards through. The facade owns
// one and runs its steps from KelvoraNativeCreator::Init on the host's thread; the integration
// tests own one with their own generators (UseGenerators in place of CreateDevice), so both run
// the same wiring. The steps and Disassemble run on one thread at a time (the owner's); status
// notifications reach the registered listener on whatever thread the status manager notifies.
//
// The steps, in their order: CreateQueue, then CreateDevice or UseGenerators, then
// CreateDeferredSession (wires, connects nothing), then ConnectServices, then RebuildQueues. A
// step that fails leaves what it built for Disassemble, which is safe on a partial assembly and
// again on an empty one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "asset/AssetMgr.h"
#include "camera/AssetGenerator.h"
#include "concurrency/CallGate.h"
#include "kelvora/CallbackRecords.h"
#include "kelvora/IAdviseGenerator.h"
#include "kelvora/IImageGenerator.h"
#include "kelvora/IStatusMgr.h"

namespace KelvoraNative {

class DeferredSession;
class DeviceMgr;
class Json;
class LibraryDump;
class SmartDecision;

class LibraryWiring {
public:
    // The generators the session and the capture side are wired to: the device's, or a test's.
    struct Generators {
        std::shared_ptr<IImageGenerator> image;
        std::shared_ptr<IAdviseGenerator> advise;
        // Built over the asset manager of CreateQueue.
        std::unique_ptr<AssetGenerator> asset;
    };

    // Keeps `statusMgr` (shared with every component; may be null, then nothing is notified) and
    // `dump` (shared with the facade; it gets the queues, the tables and the session's journal), and
    // registers the listener for USER_BEHAVIOR_MSG, KELVORA_EVENT, QUEUE_MSG, PRELO_STATE,
    // THERMAL_LEVEL and BATTERY_LEVEL.
    LibraryWiring(std::shared_ptr<IStatusMgr> statusMgr, std::shared_ptr<LibraryDump> dump);
    // Disassemble.
    ~LibraryWiring();
    LibraryWiring(const LibraryWiring&) = delete;
    LibraryWiring& operator=(const LibraryWiring&) = delete;

    // The asset manager over "suffix" and the configured `types`, its quick-escape queue (whose
    // listener finds the session at the time of each call) and one deferred queue per type. False
    // when the asset manager found "suffix" invalid (nothing is kept then).
    bool CreateQueue(const Json& config, std::vector<std::string>&& types);
    // The device's clients and the three generators over them; connects nothing. False when the
    // device yields no capture-side or no post-processing client.
    bool CreateDevice();
    // The seam of CreateDevice: wires `generators` in its place. All three are required.
    void UseGenerators(Generators generators);
    // Builds the session and the decision and wires them to each other, to the generators (the
    // ISentio view they get holds the session weakly: the session owns the advise generator) and to
    // the forwarding gate. False when the session or the decision found its section invalid.
    bool CreateDeferredSession(const Json& config);
    // Connects the capture service (or, when it is not there yet, once it is) and the awareness
    // service. After CreateDeferredSession: a photo the capture service reports finds the session,
    // its queues and its decision in place.
    void ConnectServices();
    // Queues again every unfinished row of the table (DeferredSession::RebuildDeferredQueue); last.
    void RebuildQueues();
    // Cuts the forwarding listener, drains the session's queued operations from the serial executor,
    // releases the two camera services and drops the components in reverse order of their fields.
    void Disassemble();

    // Null before the step that builds them and after Disassemble; owned by this wiring, valid
    // until the next Disassemble.
    const std::shared_ptr<DeferredSession>& Session() const { return session; }
    const std::shared_ptr<AssetMgr>& Assets() const { return assetMgr; }
    AssetGenerator* CaptureSide() const { return assetGenerator.get(); }

private:
    const std::shared_ptr<IStatusMgr> statusMgr;
    const std::shared_ptr<LibraryDump> dump;
    std::shared_ptr<SmartDecision> smartDecision;
    std::shared_ptr<DeferredSession> session;
    std::shared_ptr<IImageGenerator> imageGenerator;
    std::unique_ptr<AssetGenerator> assetGenerator;
    std::shared_ptr<IAdviseGenerator> adviseGenerator;
    std::shared_ptr<AssetMgr> assetMgr;
    std::shared_ptr<DeviceMgr> deviceMgr;
    std::shared_ptr<StatusListener> statusListener;
    // Lets statusListener, the quick-escape listener and the session's release request reach
    // forwardTarget, session and assetGenerator. Made closed, opened once CreateDeferredSession has
    // put them in place, closed by Disassemble (which waits for a release running) before it clears
    // them, so those fields are written only while it is closed. Shared with the listeners, which
    // may outlive this wiring.
    const std::shared_ptr<CallGate> relayGate;
    // Where statusListener forwards to.
    std::shared_ptr<StatusListener> forwardTarget;
};

}  // namespace KelvoraNative
