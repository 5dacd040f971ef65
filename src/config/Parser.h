// Parser: turns JSON text into a Json value. The grammar is a subset of JSON: no escape sequences in
// strings, no exponents in numbers, no leading zeros, integers within 32 bits, nesting at most
// kMaxDepth arrays or objects deep. Bytes are copied as they are (UTF-8 passes through).
// Parsing stops at the first error, which is logged; HasError() then tells the caller, and Parse
// returns Null. One parser is used by one thread at a time (Json::Load makes its own).
#pragma once

#include <cstddef>
#include <string>

#include "config/Json.h"

namespace KelvoraNative {

class Parser {
public:
    // Deepest nesting of arrays and objects that Parse accepts.
    static constexpr int kMaxDepth = 64;

    Parser();
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Replaces the text, resets the position and clears an earlier error.
    void Load(const std::string& input);
    // The value that starts at the current position; leaves the position just after it.
    Json Parse();
    // True once an error was found; the value returned by Parse is then Null.
    bool HasError() const { return failed; }

    // Skips white space and returns the next byte, advancing past it ('\0' and an error at the end).
    char GetNextToken();
    void SkipWhiteSpaces();
    Json ParseNull();
    Json ParseBool();
    Json ParseNumber();
    // Entered just after the opening quote; consumes the closing quote.
    Json ParseString();

    std::string text;
    size_t pos = 0;

private:
    Json ParseArray();
    Json ParseObject();
    bool StartsWith(const char* literal) const;

    bool failed = false;
    int depth = 0;
};

}  // namespace KelvoraNative
