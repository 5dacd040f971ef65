// Registry of the library's camera-service clients, one per service and flavour, filled while the
// library is loaded (each client's .cpp registers its instance during static initialisation) and only
// read afterwards, so lookups take no lock. Reached through Singleton<DeviceFactory>::instance().
#pragma once

#include <map>
#include <memory>
#include <string>

#include "kelvora/IPreloClient.h"
#include "kelvora/IVaskClient.h"

namespace KelvoraNative {

class DeviceFactory {
public:
    // An entry already present under `name` is kept; a null client is not stored.
    void InsertPreloClient(const std::string& name, const std::shared_ptr<IPreloClient>& client)
    {
        if (client) preloClients.emplace(name, client);
    }
    void InsertVaskClient(const std::string& name, const std::shared_ptr<IVaskClient>& client)
    {
        if (client) vaskClients.emplace(name, client);
    }
    // A copy of the client registered under `name`, or null.
    std::shared_ptr<IPreloClient> FindPreloClient(const std::string& name) const
    {
        auto it = preloClients.find(name);
        return it == preloClients.end() ? nullptr : it->second;
    }
    std::shared_ptr<IVaskClient> FindVaskClient(const std::string& name) const
    {
        auto it = vaskClients.find(name);
        return it == vaskClients.end() ? nullptr : it->second;
    }

private:
    std::map<std::string, std::shared_ptr<IPreloClient>> preloClients;
    std::map<std::string, std::shared_ptr<IVaskClient>> vaskClients;
};

}  // namespace KelvoraNative
