// One column value as it travels between the database layer and its callers: the value's text
// with a type tag. Conversions read the text whatever the tag. A plain value; not shared between
// threads while it is being changed.
#pragma once

#include <cstdint>
#include <string>

namespace qv::orm {

class Value {
public:
    enum Type : int32_t {
        Null = 0,
        Bool = 1,
        Int = 2,
        Double = 3,
        String = 4,
    };

    Value() = default;
    Value(bool value);
    Value(int32_t value);
    Value(double value);
    Value(const char* value);
    Value(const std::string& value);

    bool toBool() const { return text_ == "true"; }
    int32_t toInt() const;
    double toDouble() const;
    std::string toString() const { return text_; }
    const std::string& text() const { return text_; }

    bool isNull() const { return type_ == Null; }
    bool isString() const { return type_ == String; }
    Type type() const { return type_; }

private:
    Type type_ = Null;
    std::string text_;
};

}  // namespace qv::orm
