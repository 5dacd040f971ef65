#define LOG_TAG "servicemanager"

#include "kelvora_platform/ServiceRegistry.h"

#include "base/Log.h"

namespace kelvora::platform {

ServiceRegistry& ServiceRegistry::Get()
{
    // Created once on first use and left allocated, so detached binder threads can still reach it
    // while the process exits.
    static ServiceRegistry* registry = new ServiceRegistry();  // never destroyed
    return *registry;
}

void ServiceRegistry::Declare(Flavour flavour, const std::string& name)
{
    KelvoraNative::MutexLock lock(mutex_);
    declared_.insert({flavour, name});
    changed_.notify_all();
}

bool ServiceRegistry::IsDeclared(Flavour flavour, const std::string& name)
{
    KelvoraNative::MutexLock lock(mutex_);
    return declared_.count({flavour, name}) > 0;
}

std::vector<std::string> ServiceRegistry::DeclaredWithPrefix(Flavour flavour, const std::string& prefix)
{
    KelvoraNative::MutexLock lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [keyFlavour, name] : declared_) {
        if (keyFlavour == flavour && name.compare(0, prefix.size(), prefix) == 0) {
            names.push_back(name.substr(prefix.size()));
        }
    }
    return names;
}

bool ServiceRegistry::Add(Flavour flavour, const std::string& name, Registration registration)
{
    if (registration.node == nullptr || registration.object == nullptr) {
        KLOGE("cannot register %s service %s: no object", FlavourName(flavour), name.c_str());
        return false;
    }
    if (!registration.node->Alive()) {
        // The object of a service that died registers again, as a restarted service does on a
        // device; it comes back with a new binder, or every lookup would hand out a dead proxy.
        registration.node = std::make_shared<Node>(registration.node->Descriptor(), registration.object);
        KLOGI("%s service %s registers again after its death: it gets a new node", FlavourName(flavour), name.c_str());
    }
    std::optional<Registration> superseded;
    KelvoraNative::MutexLock lock(mutex_);
    // A new registration takes the place of a killed one. Leaving the old entry would let a later
    // Revive bring back the outdated object.
    if (auto it = killed_.find({flavour, name}); it != killed_.end()) {
        superseded = std::move(it->second);  // declared before the lock, so released after it
        killed_.erase(it);
    }
    registered_[{flavour, name}] = std::move(registration);
    KLOGI("registered %s service %s", FlavourName(flavour), name.c_str());
    changed_.notify_all();
    return true;
}

std::optional<Registration> ServiceRegistry::Find(Flavour flavour, const std::string& name)
{
    KelvoraNative::MutexLock lock(mutex_);
    auto it = registered_.find({flavour, name});
    if (it == registered_.end()) return std::nullopt;
    return it->second;
}

std::optional<Registration> ServiceRegistry::Wait(Flavour flavour, const std::string& name)
{
    const Key key{flavour, name};
    KelvoraNative::MutexLock lock(mutex_);
    // A registered name is returned even when it was not declared; the manifest only decides
    // whether an absent name is worth waiting for.
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    if (declared_.count(key) == 0) {
        KLOGI("%s service %s is not declared in the manifest", FlavourName(flavour), name.c_str());
        return std::nullopt;
    }
    // Both values are copied before the wait. A SetWaitBound call during the wait changes later
    // waits only: one begun with 5000 ms keeps 5000 ms.
    const std::chrono::milliseconds bound = bound_;
    const uint64_t generation = generation_;
    KLOGI("waiting up to %lld ms for declared %s service %s", static_cast<long long>(bound.count()),
          FlavourName(flavour), name.c_str());
    changed_.wait_for(lock.Unique(), bound, [&] {
        mutex_.AssertHeld();
        // The generation is compared instead of looking in declared_, because a Reset followed by
        // a new Declare of the same name would look unchanged there. If the wait began at
        // generation 0, a Reset makes it 1 and the wait ends.
        return registered_.count(key) > 0 || generation_ != generation;
    });
    // Looked up again because the wait may have ended by registration, Reset or timeout; only an
    // entry in the map counts as success.
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    KLOGE(
        "declared %s service %s was not registered within %lld ms; giving up (a device would wait "
        "without limit)",
        FlavourName(flavour), name.c_str(), static_cast<long long>(bound.count()));
    return std::nullopt;
}

bool ServiceRegistry::Kill(Flavour flavour, const std::string& name)
{
    std::shared_ptr<Node> node;
    {
        KelvoraNative::MutexLock lock(mutex_);
        auto it = registered_.find({flavour, name});
        if (it == registered_.end()) {
            KLOGE("cannot kill %s service %s: not registered", FlavourName(flavour), name.c_str());
            return false;
        }
        // The node is copied before the registration is moved away, since it is still needed after
        // the lock is released.
        node = it->second.node;
        killed_[it->first] = std::move(it->second);
        registered_.erase(it);
    }
    KLOGI("killed %s service %s", FlavourName(flavour), name.c_str());
    // Runs after the name has left the registered map, so new lookups no longer find this node,
    // and outside the registry lock, because it takes the node's and the pool's locks.
    node->Kill();
    return true;
}

bool ServiceRegistry::Revive(Flavour flavour, const std::string& name)
{
    // A service that is still registered is killed first, which puts it in killed_, so both cases
    // continue from the same map. Find, Kill and Add lock for themselves, so the mutex is held
    // here only while the entry is taken out.
    if (Find(flavour, name)) Kill(flavour, name);
    std::optional<Registration> old;
    {
        KelvoraNative::MutexLock lock(mutex_);
        auto it = killed_.find({flavour, name});
        if (it == killed_.end()) {
            KLOGE("cannot revive %s service %s: it was never registered", FlavourName(flavour), name.c_str());
            return false;
        }
        old = std::move(it->second);
        killed_.erase(it);
    }
    return Add(flavour, name, std::move(*old));  // the dead node is replaced there
}

void ServiceRegistry::SetWaitBound(std::chrono::milliseconds bound)
{
    KelvoraNative::MutexLock lock(mutex_);
    // A negative bound is stored as zero: -5 ms becomes 0 ms, and a wait then checks once and
    // gives up.
    bound_ = bound < std::chrono::milliseconds::zero() ? std::chrono::milliseconds::zero() : bound;
}

std::chrono::milliseconds ServiceRegistry::WaitBound()
{
    KelvoraNative::MutexLock lock(mutex_);
    return bound_;
}

void ServiceRegistry::Reset()
{
    std::map<Key, Registration> dropped;
    std::map<Key, Registration> droppedKilled;
    {
        KelvoraNative::MutexLock lock(mutex_);
        declared_.clear();
        dropped.swap(registered_);
        droppedKilled.swap(killed_);
        bound_ = kDefaultWaitBound;
        // Waiters compare this number with the one they started with, so the change makes them
        // return nothing instead of sleeping out their bound.
        ++generation_;
        changed_.notify_all();
    }
    // `dropped` releases the objects here, outside the lock (their destructors may call back in).
}

}  // namespace kelvora::platform
