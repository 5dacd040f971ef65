// Opens a page in headless Chromium, as a user's browser would, with the network kept out of it
// (no background networking, no component updates, no sync, a new empty profile), and gives back
// the document Chromium built. Chromium comes with `scripts/install-deps.sh browser`; a test skips
// when it is absent.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "SimProcess.h"
#include "TempDir.h"

namespace KelvoraSim::testing {

// The Chromium found on PATH; empty when there is none.
inline std::string ChromiumProgram()
{
    for (const char* name : {"chromium", "chromium-browser"}) {
        FILE* pipe = popen((std::string("command -v ") + name + " 2>/dev/null").c_str(), "r");
        char path[4096] = {0};
        bool found = pipe != nullptr && fgets(path, sizeof(path), pipe) != nullptr;
        if (pipe != nullptr) {
            pclose(pipe);
        }
        if (found) {
            std::string program(path);
            program.erase(program.find_last_not_of("\n") + 1);
            return program;
        }
    }
    return {};
}

// The DOM of `file` after Chromium loaded it; none when Chromium did not run.
inline std::optional<std::string> DumpDom(const std::string& program, const std::string& file)
{
    TempDir profile;
    std::string command = Quoted(program) +
                          " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                          " --disable-component-update --disable-sync --user-data-dir=" +
                          Quoted(profile.Path().string()) + (geteuid() == 0 ? " --no-sandbox" : "") + " --dump-dom " +
                          Quoted("file://" + file) + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string dom;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        dom.append(buffer, n);
    }
    if (pclose(pipe) != 0 || dom.empty()) {
        return std::nullopt;
    }
    return dom;
}

}  // namespace KelvoraSim::testing
