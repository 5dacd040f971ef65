// Numbers as the simulator's outputs write them. Pure functions.
#pragma once

#include <string>

namespace KelvoraSim {

// `value` with `decimals` digits after the point: "3.25".
std::string FixedText(double value, int decimals);
// `value` in its shortest form: "10", "2.5", "0.3".
std::string ShortText(double value);

}  // namespace KelvoraSim
