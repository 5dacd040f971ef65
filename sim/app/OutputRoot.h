// The directory a run works in (--root, ./kelvora-sim-out by default), made fresh for each run.
// A directory is only ever replaced when it is empty or kelvora-sim made it (it holds the mark file
// ".kelvora-sim-root"), so a mistyped --root cannot wipe a user's directory.
#pragma once

#include <filesystem>
#include <string>

namespace KelvoraSim {

inline constexpr const char kOutputRootMark[] = ".kelvora-sim-root";

// Empties or creates `dir` and marks it as the simulator's; the error text when it may not or
// cannot be done, empty on success.
std::string ReplaceOutputRoot(const std::filesystem::path& dir);

}  // namespace KelvoraSim
