// The command line of kelvora-sim, read with CLI11. Called once from main().
#pragma once

#include <optional>
#include <ostream>

#include "app/SimOptions.h"

namespace KelvoraSim {

struct CommandLine {
    std::optional<SimOptions> options;  // none when the program is to end at once with `exitCode`
    int exitCode = 0;                   // 0 after --help, non-zero after a usage error
};

// Help goes to `out`; a usage error is one line on `err`, with the exit code kExitBadInput.
CommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace KelvoraSim
