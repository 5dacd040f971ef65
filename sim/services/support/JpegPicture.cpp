#define LOG_TAG "SimJpeg"

#include "sim/JpegPicture.h"

#include <turbojpeg.h>

#include <android/log.h>

namespace KelvoraSim {

std::vector<uint8_t> MakeJpeg(int width, int height, bool processed)
{
    if (width <= 0 || height <= 0) return {};
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
            if (processed) {
                // Multiplying before the integer division keeps the gradient; x / width alone
                // would be 0. At width 640, red runs from 155 to 254 and blue from 200 down to
                // 121, so no channel wraps.
                p[0] = static_cast<uint8_t>(155 + 100 * x / width);
                p[1] = static_cast<uint8_t>(120 + 135 * y / height);
                p[2] = static_cast<uint8_t>(200 - 80 * x / width);
            } else {
                uint8_t grey = static_cast<uint8_t>(20 + 50 * (x + y) / (width + height));
                p[0] = p[1] = p[2] = grey;
            }
        }
    }
    tjhandle encoder = tjInitCompress();
    if (encoder == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "cannot start a JPEG encoder: %s", tjGetErrorStr());
        return {};
    }
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // With a null `jpeg` the library allocates the output, which tjFree must release after the
    // copy. The pitch of 0 means tightly packed rows, as `pixels` has them.
    int rc = tjCompress2(encoder, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &jpegSize, TJSAMP_420, 85, 0);
    std::vector<uint8_t> result;
    if (rc == 0) {
        result.assign(jpeg, jpeg + jpegSize);
    } else {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "JPEG encoding failed: %s", tjGetErrorStr2(encoder));
    }
    tjFree(jpeg);
    tjDestroy(encoder);
    return result;
}

bool InspectJpeg(const uint8_t* data, size_t size, JpegInfo* info)
{
    if (data == nullptr || size == 0 || info == nullptr) return false;
    tjhandle decoder = tjInitDecompress();
    if (decoder == nullptr) return false;
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    bool ok = tjDecompressHeader3(decoder, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                                  &colorspace) == 0;
    std::vector<uint8_t> grey;
    // A readable header is not enough: the picture must also decode in full, or `info` is left
    // untouched.
    if (ok) {
        grey.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        ok = tjDecompress2(decoder, data, static_cast<unsigned long>(size), grey.data(), width, 0, height, TJPF_GRAY,
                           0) == 0;
    }
    tjDestroy(decoder);
    if (!ok) return false;
    double sum = 0;
    for (uint8_t value : grey) sum += value;
    info->width = width;
    info->height = height;
    info->meanLuma = grey.empty() ? 0 : sum / static_cast<double>(grey.size());
    return true;
}

}  // namespace KelvoraSim
