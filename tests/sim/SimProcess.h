// Runs the kelvora-sim executable as a user runs it (its own process, its own log sink) and
// collects its exit code and output, for the tests of the command.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace KelvoraSim::testing {

struct Outcome {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

inline std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

inline Outcome RunSim(const std::string& args)
{
    Outcome outcome;
    std::string command = Quoted(KELVORA_SIM_BINARY) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return outcome;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        outcome.output.append(buffer, n);
    }
    int status = pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace KelvoraSim::testing
