#define LOG_TAG "Kelvora_Moonlight"

#include "diagnostics/Moonlight.h"

#include <chrono>

#include <drx/DRXClient.h>

#include "base/Log.h"
#include "concurrency/KelvoraThreadManager.h"
#include "concurrency/Task.h"

namespace KelvoraNative {

namespace {
constexpr const char kModuleName[] = "kelvora";
}  // namespace

// Ends without a semicolon, so Record(mode) gives a record such as mode:2;timestamp:1700000000,
// while ConcatHeaders adds its own separator.
void Moonlight::ConcatModeAndTime(MODE mode, std::stringstream& out)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    out << "mode:" << static_cast<uint32_t>(mode)
        << ";timestamp:" << std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

void Moonlight::ConcatHeaders(MODE mode, const std::string& assetType, std::stringstream& out)
{
    ConcatModeAndTime(mode, out);
    out << ";assetType:" << assetType << ";";
}

void Moonlight::Record(MODE mode)
{
    std::stringstream out;
    ConcatModeAndTime(mode, out);
    PostDFX(out.str());
}

void Moonlight::Record(MODE mode, const std::string& assetType, ThermalLevel thermal, BatteryLevel battery)
{
    std::stringstream out;
    ConcatHeaders(mode, assetType, out);
    out << ToString(thermal) << ";" << ToString(battery);
    PostDFX(out.str());
}

void Moonlight::Record(MODE mode, const std::string& assetType, UserBehaviorState scene)
{
    std::stringstream out;
    ConcatHeaders(mode, assetType, out);
    out << ToString(scene);
    PostDFX(out.str());
}

void Moonlight::Record(MODE mode, const std::string& assetType, int32_t rollbackCount)
{
    std::stringstream out;
    ConcatHeaders(mode, assetType, out);
    out << "rollback:" << rollbackCount;
    PostDFX(out.str());
}

void Moonlight::Record(MODE mode, const std::string& assetType, std::vector<AssetMsg>& assets)
{
    uint32_t high = 0;
    uint32_t low = 0;
    uint32_t cancel = 0;
    uint32_t error = 0;
    for (const AssetMsg& asset : assets) {
        // Tested first, so a cancelled asset of LOW quality counts under cancel alone and each
        // asset lands in one counter. Qualities not named in this chain count as high.
        if (asset.isCancel) {
            ++cancel;
        } else if (asset.quality == AssetQuality::EMPTY || asset.quality == AssetQuality::ERROR) {
            ++error;
        } else if (asset.quality == AssetQuality::LOW) {
            ++low;
        } else {
            ++high;
        }
    }
    std::stringstream out;
    ConcatHeaders(mode, assetType, out);
    out << "high:" << high << ";low:" << low << ";cancel:" << cancel << ";error:" << error;
    PostDFX(out.str());
}

void Moonlight::PostDFX(std::string&& text)
{
    // A worker that cannot be started must not take a diagnostic record's caller down.
    (void)qv::KelvoraThreadManager::GetInstanceObj().TryEnqueue(qv::Task([record = std::move(text)]() {
        KLOG_AT(ANDROID_LOG_DEBUG, "PostDFX", "[Moonlight] %s", record.c_str());
        // Looked up when the task runs, not when the record is made. The log call comes first, so
        // it does not depend on a client.
        DRX::DRXClient* client = DRX::GetDRXInstance();
        if (client == nullptr) {
            return;
        }
        (void)client->PostEvent(record, kModuleName);
    }));
}

}  // namespace KelvoraNative
