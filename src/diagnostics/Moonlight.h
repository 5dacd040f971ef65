// Diagnostic records about scheduling events (refused dispatch, abort, queue clean-up, capture-side
// idle time-out). One process-wide instance, reached through Singleton<Moonlight>::instance().
// Record may be called from any thread: it only formats the text there and posts it to the thread
// pool, whose worker logs it and hands it to the device-reporting client, if one is installed.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "kelvora/Enums.h"
#include "kelvora/Records.h"

namespace KelvoraNative {

class Moonlight {
public:
    enum class MODE : uint8_t {
        DISPATCH_REFUSED = 0,
        ABORT = 1,
        QUEUE_CLEANUP = 2,
        PRELO_IDLE_TIMEOUT = 3,
        ROLLBACK_KEPT = 4,  // an asset without a picture to escape reached its rollback limit
    };

    // Header only: mode and timestamp.
    void Record(MODE mode);
    void Record(MODE mode, const std::string& assetType, ThermalLevel thermal, BatteryLevel battery);
    void Record(MODE mode, const std::string& assetType, UserBehaviorState scene);
    void Record(MODE mode, const std::string& assetType, int32_t rollbackCount);
    // Counts the assets by outcome; the assets are only read.
    void Record(MODE mode, const std::string& assetType, std::vector<AssetMsg>& assets);

    // Writes the mode, the timestamp and the asset type, each followed by its separator.
    void ConcatHeaders(MODE mode, const std::string& assetType, std::stringstream& out);
    // Posts the finished text to a pool worker and returns at once.
    void PostDFX(std::string&& text);

private:
    static void ConcatModeAndTime(MODE mode, std::stringstream& out);
};

}  // namespace KelvoraNative
