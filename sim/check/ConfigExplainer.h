// Explains a configuration that the library accepted, in words a device maker reads: the asset
// types in the order the scheduler considers them and the default type, for each type the
// behaviour combinations that let it be processed (defer and select), its temperature and battery
// tables, abort scenes and rollback limit, the hot and low-battery levels the tables imply, the
// battery ranges and the delays. It follows the library's reading rules (type order, combinations,
// exact kinds of the delays) but checks nothing: run it only on a configuration the library
// validated. Pure function.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

namespace KelvoraSim {

void ExplainConfig(const nlohmann::json& config, std::ostream& out);

}  // namespace KelvoraSim
