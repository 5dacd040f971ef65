// The library's one entry point for the host. Owns every component of the library (through the
// internal wiring that builds and connects them): the asset manager with its queues, the device
// clients and the three generators, the deferred session and the smart decision with its strategy
// engine and state machine. The host constructs it with its
// status manager, calls Init once, registers its publish function and takes the session's ISentio
// view; all of that happens on the host's thread and the facade takes no lock of its own. Status
// notifications reach the library through the one listener the constructor registers, on
// whatever thread the status manager notifies.
//
// Decisions this facade makes where the contract leaves it open:
// - The registered listener forwards to the smart decision's listener once the session is built
//   (step 6 of CreateDeferredSession); before that, and again once destruction has begun,
//   notifications reach nothing. The forwarding target is swapped under a lock, so a status
//   manager notifying from another thread during Init never races the assembly.
// - A device manager that yields no capture-side or no post-processing client (the device
//   declares neither flavour of a service, or both) makes CreateDevice answer false: the library
//   then stays without a session, as with a capture service that cannot be connected.
// - The capture service is connected last, once the session and the decision are built and wired:
//   no photo is accepted by a library that has no session to process it. A declared capture
//   service that is not there yet does not hold Init: the library connects to it once it is.
// - Init assembles once. After a successful assembly a second call only logs: replacing live
//   components under running tasks is unsafe, and a host that wants a fresh library constructs a
//   new facade. An Init that fails at any step releases what it built and connected, so that a
//   later Init (say, once the configuration file is there) starts from the beginning.
// - A section that its reader reports invalid after validation (the asset manager's "suffix", the
//   session's "delay" or "battery_range", the smart decision's "strategy") ends Init with
//   "[Create] invalid config section %s, kelvoraNative not created"; nothing that would use the
//   reader is kept and no session exists.
// - The generators get the session's ISentio view through a forwarder that holds the session
//   weakly: the session owns the advise generator, which would otherwise keep the session alive.
// - Destruction: the forwarding listener is cut first (no new decision starts), then the serial
//   executor is drained of the session's queued operations, then the two camera services are
//   released, then the components go in reverse order of the fields (the awareness clients leave
//   with the advise generator). Pool tasks still pending hold the components they touch, or hold
//   them weakly and find them gone.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvora/CallbackRecords.h"
#include "kelvora/Export.h"
#include "kelvora/IAdviseGenerator.h"
#include "kelvora/IAssetMgr.h"
#include "kelvora/IImageGenerator.h"
#include "kelvora/ISentio.h"
#include "kelvora/ISmartDecision.h"
#include "kelvora/IStatusMgr.h"

namespace KelvoraNative {

class CallGate;
class Json;
class LibraryDump;
class LibraryWiring;

// The library's verdict on a configuration file (KelvoraNativeCreator::CheckConfigFile).
struct ConfigCheckResult {
    bool valid = false;
    // The error lines the library wrote while reading the file, in order, each as
    // "TAG: Function[line]: text"; they went to the Android log as well.
    std::vector<std::string> messages;
};

class KELVORA_EXPORT KelvoraNativeCreator {
public:
    // Keeps `statusMgr` (shared with every component) and registers the library's listener for
    // USER_BEHAVIOR_MSG, KELVORA_EVENT, QUEUE_MSG, PRELO_STATE, THERMAL_LEVEL and BATTERY_LEVEL.
    explicit KelvoraNativeCreator(std::shared_ptr<IStatusMgr>& statusMgr);
    ~KelvoraNativeCreator();
    KelvoraNativeCreator(const KelvoraNativeCreator&) = delete;
    KelvoraNativeCreator& operator=(const KelvoraNativeCreator&) = delete;

    // Reads the configuration file and builds and wires everything; see the decisions above.
    void Init();
    // Hands `fn` to the session; without a session logs "kelvoraNative not created".
    void RegisterPublishCapability(std::function<void(std::string)> fn);
    // The session's ISentio view; empty while no session exists.
    std::shared_ptr<ISentio> GetAwareCapability();
    // Releases the capture-side service; before CreateDevice built the generator it only logs.
    void ReleasePreloService();

    // Writes the library's dump to `fd`, as a system service's dump does: the session's state and
    // what it waits for (each decision input with its value and the decision line that refuses),
    // the capture and post-processing services' states, the counts since start, every queued photo
    // (name, type, stage, quality, priority, rollbacks, age, why it waits) and the last 64 events
    // with their times. `args` are named as ignored. Any thread, at any moment: before Init, after
    // a failed Init, while Init or the destructor runs on another thread (the destructor waits for
    // a dump in progress before the components' last traces go; a dump that comes once the
    // destructor has finished disassembling writes nothing). It takes no lock that a service call or a database write
    // can hold (see src/LibraryDump.h) and changes nothing; with 10,000 photos
    // queued it answers in a few milliseconds, the whole list included. Write failures (EPIPE from
    // a reader that went away, a bad descriptor) end the dump, with an error line unless the
    // reader went away; SIGPIPE never reaches the host. `fd` stays the caller's.
    void Dump(int fd, const std::vector<std::string>& args) const;

    // Reads the configuration file at `path` as Init reads its own and has each section read by the
    // component that reads it during assembly, without building anything. Valid when Init would
    // assemble the library with it and no reader wrote an error line; the line written for an
    // absent optional table ("abort", "defer", "select") is no fault and is left out. Stricter than
    // Init in one point: a "userBehavior_item" that names no behaviour group, which Init only meets
    // when a decision uses it, is named at once and makes the file invalid.
    // Any thread, any time, also while a library runs: it reads only `path`, touches no service and
    // no status manager, and its messages are the lines written on the calling thread.
    static ConfigCheckResult CheckConfigFile(const std::string& path);

    // The steps of Init, in their order.
    std::pair<bool, std::vector<std::string>> ValidateConfig(const Json& config);
    // False when the asset manager found its "suffix" section invalid (nothing is kept then).
    bool CreateQueue(const Json& config, std::vector<std::string>&& types);
    // Builds the clients and the generators; connects nothing.
    bool CreateDevice(const Json& config);
    // False when the session or the smart decision found its section invalid.
    bool CreateDeferredSession(const Json& config);

private:
    // Json::Load of `path`; on failure also writes "[Create] load config failed".
    static bool LoadConfig(const std::string& path, Json& config);
    // The steps of Init in their order; false at the first that fails.
    bool Assemble();

    // First, so that they are destroyed last: a dump on another thread passes `dumpGate`, which the
    // destructor closes (waiting for a dump inside) once it has disassembled. Never replaced.
    const std::shared_ptr<CallGate> dumpGate;
    const std::shared_ptr<LibraryDump> dump;
    // Builds, connects and owns every component (src/LibraryWiring.h); never replaced.
    const std::unique_ptr<LibraryWiring> wiring;
    // Set by an Init that assembled everything.
    bool assembled = false;
};

}  // namespace KelvoraNative
