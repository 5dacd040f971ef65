/*
 * Formats doubles with snprintf, which cuts text too long for the buffer; ShortText keeps at most
 * six significant digits.
 */
#include "record/NumberText.h"

#include <cstdio>

namespace KelvoraSim {

std::string FixedText(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

std::string ShortText(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

}  // namespace KelvoraSim
