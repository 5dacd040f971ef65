// Real JPEG pictures for the simulated services, encoded with libturbojpeg. An unprocessed picture
// is a dim grey gradient; a processed one is a bright colour gradient, so the two differ visibly.
// Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KelvoraSim {

// A baseline JPEG of width x height; empty when encoding failed (logged).
std::vector<uint8_t> MakeJpeg(int width, int height, bool processed);

struct JpegInfo {
    int width = 0;
    int height = 0;
    double meanLuma = 0;  // 0..255, of the decoded picture
};
// Reads a JPEG's size and mean brightness; false when the bytes are no JPEG.
bool InspectJpeg(const uint8_t* data, size_t size, JpegInfo* info);

}  // namespace KelvoraSim
