// Client of the device-reporting service: diagnostic records are posted to it as text lines
// tagged with the posting module. The process has at most one client; GetDRXInstance is safe to
// call from any thread and answers nullptr while no client is installed.
#pragma once

#include <cstdint>
#include <string>

namespace DRX {

class DRXClient {
public:
    virtual ~DRXClient() = default;
    // Hands one record to the service; 0 on success.
    virtual int32_t PostEvent(const std::string& record, const std::string& module) = 0;
};

DRXClient* GetDRXInstance();

}  // namespace DRX
