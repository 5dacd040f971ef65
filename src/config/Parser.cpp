#define LOG_TAG "Kelvora_Json"

#include "config/Parser.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/Log.h"

namespace KelvoraNative {

namespace {

bool IsWhiteSpace(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// How much of a refused number its error line shows.
int ShownLength(size_t length) { return static_cast<int>(length < 32 ? length : 32); }

}  // namespace

// Logs a syntax error under the given function name and stops the parse.
#define PARSE_ERROR(func, fmt, ...)                                       \
    do {                                                                  \
        KLOG_AT(ANDROID_LOG_ERROR, func, fmt __VA_OPT__(, ) __VA_ARGS__); \
        failed = true;                                                    \
    } while (0)

Parser::Parser() { KLOGD("[Create] json parser create: %p", this); }

Parser::~Parser() { KLOGD("[Create] json parser destroy: %p", this); }

void Parser::Load(const std::string& input)
{
    text = input;
    pos = 0;
    failed = false;
    depth = 0;
}

void Parser::SkipWhiteSpaces()
{
    while (pos < text.size() && IsWhiteSpace(text[pos])) {
        pos++;
    }
}

// At the end of input this returns '\0', which a NUL byte in the text would give as well, so
// callers test the failed flag and not the character. On success pos is at least 1, which makes
// the callers' pos-- valid.
char Parser::GetNextToken()
{
    SkipWhiteSpaces();
    if (pos >= text.size()) {
        PARSE_ERROR("GetNextToken", "unexpected end of input");
        return '\0';
    }
    return text[pos++];
}

// Needs pos to be at most text.size(); a larger one would wrap the unsigned subtraction.
bool Parser::StartsWith(const char* literal) const
{
    size_t length = strlen(literal);
    return text.size() - pos >= length && text.compare(pos, length, literal) == 0;
}

Json Parser::Parse()
{
    // The flag stays set until the next Load, so further calls after an error keep returning Null.
    if (failed) {
        return Json();
    }
    char token = GetNextToken();
    if (failed) {
        return Json();
    }
    switch (token) {
        case '"': return ParseString();
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        // Puts the byte back, because the number, bool and null methods read their text from its
        // first character. ParseString instead expects the quote to be consumed.
        case '9': pos--; return ParseNumber();
        case 't':
        case 'f': pos--; return ParseBool();
        case 'n': pos--; return ParseNull();
        case '[':
        case '{': {
            // Bounds the recursion and with it the stack use. The test precedes the increment: the
            // 64th nested container arrives with depth 63 and passes, the 65th arrives with 64 and
            // is refused.
            if (depth >= kMaxDepth) {
                PARSE_ERROR("Parse", "json nesting deeper than %d", kMaxDepth);
                return Json();
            }
            depth++;
            Json value = token == '[' ? ParseArray() : ParseObject();
            depth--;
            return failed ? Json() : value;
        }
        default: PARSE_ERROR("Parse", "unexpected character in parse json"); return Json();
    }
}

Json Parser::ParseArray()
{
    Json array(Json::Format::Array);
    char token = GetNextToken();
    if (failed || token == ']') {
        return array;
    }
    // This byte starts the first element, so Parse must see it again. After a comma Parse runs
    // directly, so in [1,] it meets the ] as a value and reports an error.
    pos--;
    while (true) {
        Json element = Parse();
        if (failed) {
            return array;
        }
        array.arrayValue.push_back(std::move(element));
        token = GetNextToken();
        if (failed || token == ']') {
            return array;
        }
        if (token != ',') {
            PARSE_ERROR("Parse", "expected ',' in array");
            return array;
        }
    }
}

Json Parser::ParseObject()
{
    Json object(Json::Format::Object);
    char token = GetNextToken();
    if (failed || token == '}') {
        return object;
    }
    // Each round starts with token holding the byte already read where a name should begin. After
    // a comma that must be a quote, so {"a":1,} is refused.
    while (true) {
        if (token != '"') {
            PARSE_ERROR("Parse", "expected '\"' in object");
            return object;
        }
        Json name = ParseString();
        if (failed) {
            return object;
        }
        token = GetNextToken();
        if (failed) {
            return object;
        }
        if (token != ':') {
            PARSE_ERROR("Parse", "expected ':' in object");
            return object;
        }
        Json value = Parse();
        if (failed) {
            return object;
        }
        // A repeated name keeps the last value.
        object[name.stringValue] = std::move(value);
        token = GetNextToken();
        if (failed || token == '}') {
            return object;
        }
        if (token != ',') {
            PARSE_ERROR("Parse", "expected ',' in object");
            return object;
        }
        token = GetNextToken();
        if (failed) {
            return object;
        }
    }
}

// Finds the extent of the number first, then converts exactly that range. The dot alone decides
// the kind: 5 becomes an Int, 5.0 a Double. An exponent is not consumed: in [1e5] the element is 1
// and the array then fails on the e.
Json Parser::ParseNumber()
{
    const size_t start = pos;
    if (pos < text.size() && text[pos] == '-') {
        pos++;
    }
    // A leading zero must stand alone or before the dot: 0 and -0.5 pass, 007 is refused.
    if (pos < text.size() && text[pos] == '0') {
        pos++;
        if (pos < text.size() && IsDigit(text[pos])) {
            PARSE_ERROR("ParseNumber", "0x not permitted in numbers");
            return Json();
        }
    } else if (pos < text.size() && text[pos] >= '1' && text[pos] <= '9') {
        while (pos < text.size() && IsDigit(text[pos])) {
            pos++;
        }
    } else {
        PARSE_ERROR("ParseNumber", "invalid character in number");
        return Json();
    }

    const char* first = text.data() + start;
    if (pos >= text.size() || text[pos] != '.') {
        int32_t value = 0;
        auto [end, error] = std::from_chars(first, text.data() + pos, value);
        // The digits were checked above, so what can still fail is the range: 2147483647 passes,
        // 2147483648 does not. The sign is part of the converted text, which lets -2147483648
        // through.
        if (error != std::errc() || end != text.data() + pos) {
            PARSE_ERROR("ParseNumber", "integer %.*s out of 32-bit range", ShownLength(pos - start), first);
            return Json();
        }
        return Json(static_cast<int>(value));
    }

    pos++;
    if (pos >= text.size() || !IsDigit(text[pos])) {
        PARSE_ERROR("ParseNumber", "at least one digit required in fractional part");
        return Json();
    }
    while (pos < text.size() && IsDigit(text[pos])) {
        pos++;
    }
    // from_chars does not depend on the process locale, unlike strtod.
    double value = 0.0;
    auto [end, error] = std::from_chars(first, text.data() + pos, value);
    if (error != std::errc() || end != text.data() + pos) {
        PARSE_ERROR("ParseNumber", "number %.*s out of range", ShownLength(pos - start), first);
        return Json();
    }
    return Json(value);
}

Json Parser::ParseString()
{
    const size_t start = pos;
    while (pos < text.size() && text[pos] != '"') {
        // With escapes refused, the first quote met is the closing one and the bytes between can
        // be copied unchanged.
        if (text[pos] == '\\') {
            PARSE_ERROR("ParseString", "not support escaped characters in string");
            return Json();
        }
        pos++;
    }
    if (pos >= text.size()) {
        PARSE_ERROR("ParseString", "unexpected end of input in string");
        return Json();
    }
    // For the text "ab" with its quotes, start is 1 and pos stops at 3, so two bytes are taken.
    Json value(text.substr(start, pos - start));
    pos++;  // the closing quote
    return value;
}

// Looks no further than the literal: in truex the x is left for the caller to meet as its next
// token.
Json Parser::ParseBool()
{
    if (StartsWith("true")) {
        pos += 4;
        return Json(true);
    }
    if (StartsWith("false")) {
        pos += 5;
        return Json(false);
    }
    PARSE_ERROR("ParseBool", "parse bool error");
    return Json();
}

// Success and failure both return Null, so only the failed flag separates them.
Json Parser::ParseNull()
{
    if (StartsWith("null")) {
        pos += 4;
        return Json();
    }
    PARSE_ERROR("ParseNull", "parse null error");
    return Json();
}

}  // namespace KelvoraNative
