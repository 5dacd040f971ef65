// The codes the post-processing service understands for a task and a priority; both flavours of
// the client send the same codes. Stateless.
#pragma once

#include <cstdint>

#include "kelvora/Enums.h"

namespace KelvoraNative {

// TASK_START 2, TASK_PROCESS 3, TASK_STOP 5, TASK_DELETE 6; every other task travels as 0.
int32_t VaskTaskCode(VaskTask task);
// REGULAR_SPEED 2, MIDDLE_SPEED 1; every other value (HIGH_SPEED included) 0, the most urgent.
int32_t VaskPriorityCode(AssetPriority priority);

}  // namespace KelvoraNative
