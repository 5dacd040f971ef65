#include "asset/AssetFileName.h"

#include <cstdint>
#include <cstdio>

namespace KelvoraNative {

namespace {

constexpr char kTempPrefix[] = ".";
constexpr char kTempExtension[] = ".tmp";
constexpr char kOutputExtension[] = ".out";
constexpr char kPublishedExtension[] = ".jpg";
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

// The part of `fileName` between `prefix` and `extension`; empty when it does not have that form
// or the part would be empty.
std::string Between(const std::string& fileName, const std::string& prefix, const std::string& extension)
{
    if (fileName.size() <= prefix.size() + extension.size() || fileName.compare(0, prefix.size(), prefix) != 0 ||
        fileName.compare(fileName.size() - extension.size(), extension.size(), extension) != 0) {
        return "";
    }
    return fileName.substr(prefix.size(), fileName.size() - prefix.size() - extension.size());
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

std::string StemOfTempFile(const std::string& fileName) { return Between(fileName, kTempPrefix, kTempExtension); }

std::string OutputPathOf(const std::string& publishedPath)
{
    const size_t slash = publishedPath.rfind('/');
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem = Between(publishedPath.substr(begin), "", kPublishedExtension);
    return stem.empty() ? "" : publishedPath.substr(0, begin) + OutputFileName(stem);
}

bool IsOutputFileName(const std::string& fileName) { return !Between(fileName, kTempPrefix, kOutputExtension).empty(); }

}  // namespace KelvoraNative
