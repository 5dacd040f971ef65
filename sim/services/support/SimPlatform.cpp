#include "sim/SimPlatform.h"

#include "kelvora_platform/testing/BinderNdkControl.h"
#include "kelvora_platform/testing/HidlControl.h"
#include "kelvora_platform/testing/MapperControl.h"
#include "kelvora_platform/testing/ServiceControl.h"

namespace KelvoraSim {

bool ResetPlatform(std::chrono::milliseconds idleTimeout)
{
    bool idle = kelvora::platform::testing::WaitBinderIdle(idleTimeout);
    // The resets run even after a timeout, which only the result reports.
    kelvora::platform::testing::Reset();
    kelvora::platform::testing::ResetBinderNdkFaults();
    kelvora::platform::testing::ResetHidlFaults();
    kelvora::platform::testing::ResetMapperFaults();
    return idle;
}

}  // namespace KelvoraSim
