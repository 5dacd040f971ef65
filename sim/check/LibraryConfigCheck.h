// The library's own verdict on a configuration file: read with its JSON reader, validated with its
// validator, and each section read by the component that reads it when the library is assembled
// ("strategy", "suffix", "battery_range" and "delay"). The messages are the error lines the library
// wrote while doing so, letter for letter. Until the library's facade offers this as a public entry,
// this is the one place in the simulator that reaches into the library's internals.
// Call it from one thread, with nothing else of the library running: it points the library's
// filesystem root at a temporary directory while the asset manager reads "suffix", and sets it back.
#pragma once

#include <string>
#include <vector>

namespace KelvoraSim {

struct LibraryCheckResult {
    bool valid = false;
    std::vector<std::string> messages;  // "TAG: text" for each error line, in order
};

LibraryCheckResult CheckConfigWithLibrary(const std::string& path);

}  // namespace KelvoraSim
