// The stem of an asset's file names: the asset name followed by the suffix of the picture, the
// part that the temporary file (".STEM.tmp") and the published picture ("STEM.jpg") share. Every
// such file name must be a legal file name (at most NAME_MAX bytes), so a stem too long for the
// temporary file is shortened, the same way for both files: a prefix of the name (cut at a
// character boundary), "~", sixteen hexadecimal digits of a stable hash of the whole stem, then
// the suffix when it leaves room. Two stems that differ give different shortened stems unless
// their 64-bit hashes collide. A shortened stem is itself short enough never to be shortened again.
//
// An asset whose plain files another photo already has (another live asset's files, or a published
// picture on disk) gets a distinct stem instead, variant 1, 2, ... up to kStemVariants - 1: always
// shortened that way, with a hash of the stem and the variant's number, so that it names neither
// the other photo's files nor its own plain ones (a photo name the camera uses again finds the
// earlier variants taken by the earlier photos' pictures). The asset manager decides which variant
// an asset's files take. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KelvoraNative {

// The longest stem kept as it is: "." + stem + ".tmp" fills a file name of NAME_MAX bytes.
inline constexpr size_t kMaxAssetStem = 250;

// Which stem of an asset: 0 the plain one, 1 to kStemVariants - 1 the distinct ones.
using StemVariant = uint32_t;
inline constexpr StemVariant kPlainStem = 0;
inline constexpr StemVariant kStemVariants = 16;

// name + suffix, shortened as described above when it is longer than kMaxAssetStem (variant 0);
// the distinct stem of that number described above (any other variant).
std::string AssetFileStem(const std::string& name, const std::string& suffix, StemVariant variant = kPlainStem);

// The temporary (capture) file name of a stem, and the published picture's file name.
inline std::string TempFileName(const std::string& stem) { return "." + stem + ".tmp"; }
inline std::string PublishedFileName(const std::string& stem) { return stem + ".jpg"; }

// The stem of a temporary file name (".STEM.tmp" with a non-empty stem); empty when `fileName`
// does not have that form.
std::string StemOfTempFile(const std::string& fileName);

// The hidden file beside the published picture "STEM.jpg" that the processed picture is written to
// (".STEM.out", as long as the temporary file's name); the session moves it to the published name
// only when it publishes the photo, so that no processed picture stands in the photo directory
// unless the host is told of it.
inline std::string OutputFileName(const std::string& stem) { return "." + stem + ".out"; }

// The output file of the published picture `publishedPath` ("DIR/STEM.jpg" gives "DIR/.STEM.out");
// empty when the path does not end in such a file name.
std::string OutputPathOf(const std::string& publishedPath);

// True when `fileName` has the form of an output file's name (".STEM.out" with a non-empty stem).
bool IsOutputFileName(const std::string& fileName);

}  // namespace KelvoraNative
