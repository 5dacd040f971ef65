#include "check/LibraryConfigCheck.h"

#include <android/log.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "HostStatusMgr.h"
#include "kelvora/Records.h"
#include "app/LogSink.h"
#include "asset/AssetMgr.h"
#include "common/FsRoot.h"
#include "config/ConfigValidator.h"
#include "config/Json.h"
#include "policy/SmartDecision.h"
#include "scheduling/DeferredSession.h"

namespace KelvoraSim {

namespace {

// Logged when an optional table ("abort", "defer", "select") is absent; not an error by itself.
constexpr std::string_view kAbsentTable = "function Json::Keys const value format error";

// The section readers as the library's assembly creates them. The asset manager also makes its
// directories and opens its database, so it works under a temporary root.
bool ReadSections(const KelvoraNative::Json& config, const std::vector<std::string>& types)
{
    auto statusMgr = std::make_shared<KelvoraNative::HostStatusMgr>();
    bool valid = std::make_shared<KelvoraNative::SmartDecision>(statusMgr, config["strategy"])->IsValid();
    (void)std::make_shared<KelvoraNative::DeferredSession>(statusMgr, nullptr, nullptr, nullptr, config);

    std::string pattern = (std::filesystem::temp_directory_path() / "kelvora-sim-check-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    const std::string previousRoot = KelvoraNative::GetFsRoot();
    KelvoraNative::SetFsRoot(pattern);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(KelvoraNative::HostDataDir()).parent_path(), ignored);
    std::filesystem::create_directories(std::filesystem::path(KelvoraNative::DocumentsCameraDir()).parent_path(),
                                        ignored);
    valid = KelvoraNative::AssetMgr(config["suffix"], types).IsConfigValid() && valid;
    KelvoraNative::SetFsRoot(previousRoot);
    std::filesystem::remove_all(pattern, ignored);
    return valid;
}

// Behaviour items the library knows only when a decision uses them: it then logs "%s not in
// UserBehaviorItem" and that decision matches no strategy. Named here so the file is refused now.
std::vector<std::string> UnknownBehaviorItems(const KelvoraNative::Json& config)
{
    std::vector<std::string> messages;
    const KelvoraNative::Json& strategy = config["strategy"];
    if (!strategy.IsObject()) {
        return messages;
    }
    for (const std::string& type : strategy.Keys()) {
        const KelvoraNative::Json& policy = strategy[type];
        if (!policy.IsObject()) {
            continue;
        }
        const KelvoraNative::Json& items = policy["userBehavior_item"];
        if (!items.IsArray()) {
            continue;
        }
        for (const KelvoraNative::Json& item : items.arrayValue) {
            if (item.IsString() && KelvoraNative::BehaviorGroupOf(item.stringValue) == nullptr) {
                messages.push_back("Kelvora_Decision: " + item.stringValue + " not in UserBehaviorItem (strategy " +
                                   type + ")");
            }
        }
    }
    return messages;
}

}  // namespace

LibraryCheckResult CheckConfigWithLibrary(const std::string& path)
{
    LogSink::Get().BeginCapture();
    bool valid = false;
    std::vector<std::string> unknownItems;
    KelvoraNative::Json config;
    if (config.Load(path)) {
        auto [validated, types] = KelvoraNative::ValidateConfig(config);
        valid = validated && ReadSections(config, types);
        if (validated) {
            unknownItems = UnknownBehaviorItems(config);
        }
    }
    LibraryCheckResult result;
    for (const LogLine& line : LogSink::Get().EndCapture()) {
        if (line.priority < ANDROID_LOG_ERROR || line.text.find(kAbsentTable) != std::string::npos) {
            continue;
        }
        result.messages.push_back(line.tag + ": " + line.text);
    }
    result.messages.insert(result.messages.end(), unknownItems.begin(), unknownItems.end());
    // A reader without a validity flag of its own ("battery_range") reports through its lines.
    result.valid = valid && result.messages.empty();
    return result;
}

}  // namespace KelvoraSim
