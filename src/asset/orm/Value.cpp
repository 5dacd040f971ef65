// Builds each value as text plus a type tag, so reading a number back means parsing that text
// again.
#define LOG_TAG "Kelvora_Orm"

#include "asset/orm/Value.h"

#include <cstdlib>
#include <locale>
#include <sstream>

namespace qv::orm {

Value::Value(bool value) : type_(Bool), text_(value ? "true" : "false") {}

Value::Value(int32_t value) : type_(Int), text_(std::to_string(value)) {}

Value::Value(double value) : type_(Double)
{
    // The classic locale keeps the decimal point: 0.5 becomes "0.5" even where the global locale
    // writes "0,5".
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    text_ = stream.str();
}

Value::Value(const char* value) : type_(String), text_(value != nullptr ? value : "") {}

Value::Value(const std::string& value) : type_(String), text_(value) {}

// Text without a leading number gives 0, as "true" does.
int32_t Value::toInt() const { return std::atoi(text_.c_str()); }

double Value::toDouble() const { return std::atof(text_.c_str()); }

}  // namespace qv::orm
