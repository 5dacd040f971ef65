#include "common/FsRoot.h"

#include <cstdlib>
#include <mutex>

namespace KelvoraNative {

namespace {

struct RootState {
    std::mutex mutex;
    std::string root;  // guarded by mutex; without a trailing slash
};

std::string WithoutTrailingSlashes(std::string root)
{
    while (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

RootState& State()
{
    // Never destroyed: pool threads may build paths while the process exits.
    static RootState* state = [] {
        auto* s = new RootState();
        const char* env = std::getenv("KELVORA_ROOT");
        s->root = WithoutTrailingSlashes(env ? env : "");
        return s;
    }();
    return *state;
}

}  // namespace

std::string GetFsRoot()
{
    RootState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.root;
}

void SetFsRoot(const std::string& root)
{
    RootState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.root = WithoutTrailingSlashes(root);
}

std::string RootedPath(const std::string& devicePath) { return GetFsRoot() + devicePath; }

}  // namespace KelvoraNative
