// The directory a run works in (--root, ./kelvora-sim-out by default), made fresh for each run, or
// kept as it is for a run that resumes an earlier one.
// A directory is only ever replaced when it is empty or kelvora-sim made it (it holds the mark file
// ".kelvora-sim-root"), so a mistyped --root cannot wipe a user's directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace KelvoraSim {

inline constexpr const char kOutputRootMark[] = ".kelvora-sim-root";
// The photos the simulated host captured on a root, one "NAME single|double" a line, kept so that
// a later run on the same root (--resume) knows them as the phone's gallery would.
inline constexpr const char kCapturedList[] = ".kelvora-sim-photos";

// Empties or creates `dir` and marks it as the simulator's; the error text when it may not or
// cannot be done, empty on success.
std::string ReplaceOutputRoot(const std::filesystem::path& dir);
// Keeps `dir` as an earlier run left it (--resume); the error text when it is not a directory
// kelvora-sim made, empty on success.
std::string ResumeOutputRoot(const std::filesystem::path& dir);

struct CapturedPhoto {
    std::string name;
    bool doublePublish = false;
};
// The photos earlier runs captured on `dir` (none when the list is absent).
std::vector<CapturedPhoto> ReadCapturedList(const std::filesystem::path& dir);
// Adds one photo to the list of `dir`; false when it cannot be written.
bool AppendCaptured(const std::filesystem::path& dir, const CapturedPhoto& photo);

}  // namespace KelvoraSim
