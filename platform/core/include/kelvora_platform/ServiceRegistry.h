// The in-process service manager behind both flavours. The device manifest (what is declared) is
// separate from what is registered: a lookup of a registered name answers at once, of an undeclared
// name answers nothing at once, and of a declared but absent name waits on one condition up to the
// process's bound (a device waits without limit; this is logged). Kill unregisters a name and kills
// its node; revive (after a kill, or killing first) registers a new node for the same object, as
// does registering an object again whose node died. Never destroyed; thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "kelvora_platform/Flavour.h"
#include "kelvora_platform/Node.h"

namespace kelvora::platform {

// A registered service: its node, and the object kept alive while it is registered.
struct Registration {
    std::shared_ptr<Node> node;
    std::shared_ptr<void> object;
};

class ServiceRegistry {
public:
    static constexpr std::chrono::milliseconds kDefaultWaitBound{5000};

    static ServiceRegistry& Get();

    void Declare(Flavour flavour, const std::string& name);
    bool IsDeclared(Flavour flavour, const std::string& name);
    // The declared names that start with `prefix`, with the prefix cut off, in order.
    std::vector<std::string> DeclaredWithPrefix(Flavour flavour, const std::string& prefix);

    // Registers (or replaces) `name` and wakes the waiters; false for a null node or object. A dead
    // node (a service registering again after its death) is replaced by a new node of its object.
    bool Add(Flavour flavour, const std::string& name, Registration registration);
    std::optional<Registration> Find(Flavour flavour, const std::string& name);
    std::optional<Registration> Wait(Flavour flavour, const std::string& name);

    bool Kill(Flavour flavour, const std::string& name);
    bool Revive(Flavour flavour, const std::string& name);

    void SetWaitBound(std::chrono::milliseconds bound);
    std::chrono::milliseconds WaitBound();
    // Forgets every declaration, registration and killed service (without deaths) and restores
    // the default bound.
    void Reset();

private:
    using Key = std::pair<Flavour, std::string>;
    ServiceRegistry() = default;

    KelvoraNative::Mutex mutex_;
    std::condition_variable changed_;
    std::set<Key> declared_ GUARDED_BY(mutex_);
    std::map<Key, Registration> registered_ GUARDED_BY(mutex_);
    std::map<Key, Registration> killed_ GUARDED_BY(mutex_);  // what Revive brings back
    std::chrono::milliseconds bound_ GUARDED_BY(mutex_) = kDefaultWaitBound;
    uint64_t generation_ GUARDED_BY(mutex_) = 0;  // bumped by Reset, which ends every wait
};

}  // namespace kelvora::platform
