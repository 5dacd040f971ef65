#include "common/FsRoot.h"

#include <cstdlib>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

namespace KelvoraNative {

namespace {

std::string WithoutTrailingSlashes(std::string root)
{
    while (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

struct RootState {
    explicit RootState(const char* initial) : root(WithoutTrailingSlashes(initial ? initial : "")) {}

    Mutex mutex;                         // guards root; held only to copy or replace it
    std::string root GUARDED_BY(mutex);  // without a trailing slash
};

RootState& State()
{
    // Never destroyed: pool threads may build paths while the process exits.
    static RootState* state = new RootState(std::getenv("KELVORA_ROOT"));
    return *state;
}

}  // namespace

std::string GetFsRoot()
{
    RootState& state = State();
    MutexLock lock(state.mutex);
    return state.root;
}

void SetFsRoot(const std::string& root)
{
    RootState& state = State();
    MutexLock lock(state.mutex);
    state.root = WithoutTrailingSlashes(root);
}

std::string RootedPath(const std::string& devicePath) { return GetFsRoot() + devicePath; }

}  // namespace KelvoraNative
