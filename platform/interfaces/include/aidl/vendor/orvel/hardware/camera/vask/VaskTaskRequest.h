// One request to the post-processing service. Task codes: 2 start (load resources), 3 process one
// asset, 5 stop (unload resources), 6 delete one asset's serialized files, 0 anything else.
// Priority 0, 1, 2 from most to least urgent.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::orvel::hardware::camera::vask {

class VaskTaskRequest {
public:
    int32_t task = 0;
    std::string name;
    int32_t priority = 0;

    friend bool operator==(const VaskTaskRequest&, const VaskTaskRequest&) = default;
};

}  // namespace aidl::vendor::orvel::hardware::camera::vask
