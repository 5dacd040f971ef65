#define LOG_TAG "Kelvora_Creator"

#include "config/ConfigValidator.h"

#include <algorithm>

#include "base/Log.h"
#include "kelvora/Enums.h"

namespace KelvoraNative {

namespace {

// The member names of a section in ascending order; a missing section has none.
std::vector<std::string> SortedNames(const Json& section, bool withoutDefault)
{
    std::vector<std::string> names = section.Keys();
    if (withoutDefault) {
        names.erase(std::remove(names.begin(), names.end(), "default"), names.end());
    }
    // Keys() gives descending names, while ValidateConfig compares with an ascending list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::pair<bool, std::vector<std::string>> ValidateConfig(const Json& config)
{
    KLOGD("[Create] Validate json config");
    if (!config.IsObject()) {
        KLOGE("json config must be object, but format is %d", static_cast<int>(config.GetFormat()));
        return {false, {}};
    }

    const Json& queues = config["deferred_queue"];
    if (!queues.IsNull() && !queues.IsArray()) {
        KLOGE("json config[deferred_queue] must be array, but format is %d", static_cast<int>(queues.GetFormat()));
        return {false, {}};
    }
    std::vector<std::string> types;
    // An absent section is the shared Null, whose empty arrayValue makes this loop run zero times.
    for (const Json& element : queues.arrayValue) {
        std::string type = element.AsString();
        if (ToAssetTypeEnum(type) == AssetType::UNKNOWN) {
            KLOGE("%s in json config[deferred_queue] not match in assetType", type.c_str());
            return {false, {}};
        }
        types.push_back(type);
    }
    std::sort(types.begin(), types.end());

    // Member names are unique, so a type listed twice in the queue fails here: {a, a} differs from
    // {a}.
    if (SortedNames(config["strategy"], true) != types) {
        KLOGE("json config[deferred_queue] not match in json config[strategy]");
        return {false, {}};
    }
    if (SortedNames(config["suffix"], false) != types) {
        KLOGE("json config[deferred_queue] not match in json config[suffix]");
        return {false, {}};
    }
    return {true, types};
}

}  // namespace KelvoraNative
