// Where each value of a JSON text starts, by its JSON pointer ("/strategy/common/rollback"), as
// line and column (both from 1), for messages that point into a configuration file. Also turns a
// byte offset into a line and column. Reads text that nlohmann::json accepted; plain values, no
// thread-safety of their own.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace KelvoraSim {

struct TextPosition {
    int line = 0;
    int column = 0;
};

// The line and column of byte `offset` of `text`.
TextPosition PositionOf(std::string_view text, size_t offset);

class JsonPositions {
public:
    explicit JsonPositions(std::string_view text);

    // The position of the value at `pointer`; of the closest enclosing value when it is absent.
    TextPosition Of(const std::string& pointer) const;

private:
    void Value(const std::string& pointer);
    std::string String();  // reads a string token, returns its (unescaped enough) text
    void Blanks();

    std::string_view text_;
    size_t pos_ = 0;
    std::map<std::string, size_t> starts_;
};

}  // namespace KelvoraSim
