// Receives the host's publish function, which the session calls with the path of a finished
// picture. Called by the facade on the host's thread.
#pragma once

#include "kelvora/Export.h"

#include <functional>
#include <string>

namespace KelvoraNative {

class KELVORA_EXPORT IPublish {
public:
    virtual ~IPublish() = default;
    // Replaces the publish function (an empty one is refused, the previous kept). It is called with the
    // path on the publishing thread (pool, serial executor or binder); tasks keep the one set when posted.
    virtual void RegisterPublishImageCapability(std::function<void(const std::string&)> publish) = 0;
};

}  // namespace KelvoraNative
