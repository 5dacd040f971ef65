/*
 * Answers at once with `ran` false and a fixed reason, without touching the record.
 */
#include "app/UnavailableRunner.h"

namespace KelvoraSim {

RunResult UnavailableRunner::Run(const RunRequest& /*request*/, RunRecord& /*record*/)
{
    return {false,
            "the library run is not available yet: this build of kelvora-sim cannot assemble the library "
            "(its facade is not built); --check-config works",
            0};
}

}  // namespace KelvoraSim
