/*
 * Checks Value from one table: each row holds a value beside the type, text and conversions it
 * must give, and one loop compares them.
 */
#include <gtest/gtest.h>

#include "asset/orm/Value.h"

using qv::orm::Value;

TEST(Value, TextFormsAndConversions)
{
    struct Case {
        Value value;
        Value::Type type;
        std::string text;
        bool asBool;
        int32_t asInt;
        double asDouble;
    };
    // The number columns agree with parsing the leading digits of the text: 1e8 prints as 1e+08
    // and so gives int 1, while true starts with no digit and gives 0.
    const Case cases[] = {
        {Value(), Value::Null, "", false, 0, 0.0},
        {Value(true), Value::Bool, "true", true, 0, 0.0},
        {Value(false), Value::Bool, "false", false, 0, 0.0},
        {Value(-42), Value::Int, "-42", false, -42, -42.0},
        {Value(2.5), Value::Double, "2.5", false, 2, 2.5},
        {Value(0.5), Value::Double, "0.5", false, 0, 0.5},
        {Value(1e8), Value::Double, "1e+08", false, 1, 1e8},
        {Value(1.0 / 3.0), Value::Double, "0.333333", false, 0, 0.333333},
        {Value("x"), Value::String, "x", false, 0, 0.0},
        {Value(std::string("17 apples")), Value::String, "17 apples", false, 17, 17.0},
        {Value("true"), Value::String, "true", true, 0, 0.0},
    };
    for (const auto& c : cases) {
        // Names the failing row by its text; the null row shows an empty label.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value.type(), c.type);
        EXPECT_EQ(c.value.toString(), c.text);
        EXPECT_EQ(c.value.toBool(), c.asBool);
        EXPECT_EQ(c.value.toInt(), c.asInt);
        EXPECT_DOUBLE_EQ(c.value.toDouble(), c.asDouble);
        EXPECT_EQ(c.value.isNull(), c.type == Value::Null);
        EXPECT_EQ(c.value.isString(), c.type == Value::String);
    }
}
