/*
 * Formats twice, first to measure and then to write, and returns an empty string when measuring
 * fails.
 */
#include "base/LogFormat.h"

#include <cstdio>

namespace KelvoraNative {

std::string FormatLogText(const char* fmt, va_list args)
{
    // vsnprintf uses up its list, so measuring takes a copy.
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) {
        std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    }
    return text;
}

}  // namespace KelvoraNative
