// Text made safe to stand in XML or HTML, inside elements and attribute values alike, for the
// simulator's SVG, HTML and JUnit outputs. Pure function.
#pragma once

#include <string>

namespace KelvoraSim {

// `text` with & < > " ' written as entities.
std::string XmlEscaped(const std::string& text);

}  // namespace KelvoraSim
