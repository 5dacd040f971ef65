/*
 * Translates tasks and priorities into the integers sent to the service; TASK_ABORT and
 * TASK_DELETE_ALL have no case, so both take the default 0.
 */
#include "camera/VaskTaskCodes.h"

namespace KelvoraNative {

int32_t VaskTaskCode(VaskTask task)
{
    switch (task) {
        case VaskTask::TASK_START: return 2;
        case VaskTask::TASK_PROCESS: return 3;
        case VaskTask::TASK_STOP: return 5;
        case VaskTask::TASK_DELETE: return 6;
        default: return 0;
    }
}

int32_t VaskPriorityCode(AssetPriority priority)
{
    switch (priority) {
        case AssetPriority::REGULAR_SPEED: return 2;
        case AssetPriority::MIDDLE_SPEED: return 1;
        default: return 0;
    }
}

}  // namespace KelvoraNative
