#include "asset/AssetFileName.h"

#include <cstdint>
#include <cstdio>

namespace KelvoraNative {

namespace {

constexpr char kTempPrefix[] = ".";
constexpr char kTempExtension[] = ".tmp";
constexpr size_t kHashDigits = 16;

// FNV-1a, 64 bits: the same value on every build and device, so a file name found on disk after
// an update still belongs to the same stem.
uint64_t StableHash(const std::string& text)
{
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// The longest prefix of `text` of at most `bytes` bytes that does not end inside a UTF-8 sequence.
std::string Utf8Prefix(const std::string& text, size_t bytes)
{
    if (bytes >= text.size()) {
        return text;
    }
    size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut);
}

}  // namespace

std::string AssetFileStem(const std::string& name, const std::string& suffix, StemVariant variant)
{
    std::string stem = name + suffix;
    if (variant == kPlainStem && stem.size() <= kMaxAssetStem) {
        return stem;
    }
    // No stem holds a NUL, so a distinct hash is never the plain hash of another stem on purpose.
    const uint64_t value = variant == kPlainStem ? StableHash(stem) : StableHash(stem + '\0' + std::to_string(variant));
    char hash[kHashDigits + 2];
    snprintf(hash, sizeof(hash), "~%016llx", static_cast<unsigned long long>(value));
    const size_t tag = kHashDigits + 1;
    // The suffix stays at the end (it tells the processed picture from the original) when a part
    // of the name still fits before it.
    const bool keepSuffix = suffix.size() + tag < kMaxAssetStem;
    const std::string& head = keepSuffix ? name : stem;
    const std::string tail = keepSuffix ? suffix : std::string();
    return Utf8Prefix(head, kMaxAssetStem - tag - tail.size()) + hash + tail;
}

std::string StemOfTempFile(const std::string& fileName)
{
    const size_t prefix = sizeof(kTempPrefix) - 1;
    const size_t extension = sizeof(kTempExtension) - 1;
    if (fileName.size() <= prefix + extension || fileName.compare(0, prefix, kTempPrefix) != 0 ||
        fileName.compare(fileName.size() - extension, extension, kTempExtension) != 0) {
        return "";
    }
    return fileName.substr(prefix, fileName.size() - prefix - extension);
}

}  // namespace KelvoraNative
