/*
 * Walks a JSON text once, in the constructor, and records under each value's pointer the byte
 * offset where it starts. Value drives the walk and calls itself for members and elements, while
 * String and Blanks move the shared cursor pos_ past tokens and whitespace. Of later turns a
 * recorded offset into line and column by scanning the text again, so the viewed text must outlive
 * the object. Nothing is validated here: the walk relies on text that a JSON parser has accepted.
 */
#include "check/JsonPositions.h"

namespace KelvoraSim {

namespace {

// A member name as a JSON pointer token ("~" and "/" escaped).
std::string PointerToken(const std::string& name)
{
    std::string token;
    for (char c : name) {
        token += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    }
    return token;
}

}  // namespace

TextPosition PositionOf(std::string_view text, size_t offset)
{
    TextPosition position{1, 1};
    for (size_t i = 0; i < offset && i < text.size(); i++) {
        if (text[i] == '\n') {
            position.line++;
            position.column = 1;
        } else {
            position.column++;
        }
    }
    return position;
}

JsonPositions::JsonPositions(std::string_view text) : text_(text) { Value(""); }

TextPosition JsonPositions::Of(const std::string& pointer) const
{
    std::string at = pointer;
    while (true) {
        auto it = starts_.find(at);
        if (it != starts_.end()) {
            return PositionOf(text_, it->second);
        }
        // Drops the last token, so "/a/b/c" falls back to "/a/b", then "/a", then the root "",
        // which has no slash left and ends the search.
        size_t slash = at.rfind('/');
        if (slash == std::string::npos) {
            return {1, 1};
        }
        at = at.substr(0, slash);
    }
}

void JsonPositions::Blanks()
{
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
        pos_++;
    }
}

std::string JsonPositions::String()
{
    std::string value;
    pos_++;  // the opening quote
    while (pos_ < text_.size() && text_[pos_] != '"') {
        // Skips the backslash and takes the next character as it is, so an escaped quote does not
        // end the string.
        if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) {
            pos_++;
        }
        value += text_[pos_++];
    }
    pos_++;  // the closing quote
    return value;
}

void JsonPositions::Value(const std::string& pointer)
{
    Blanks();
    if (pos_ >= text_.size()) {
        return;
    }
    starts_.emplace(pointer, pos_);
    char c = text_[pos_];
    if (c == '{') {
        pos_++;
        while (true) {
            Blanks();
            if (pos_ >= text_.size() || text_[pos_] == '}') {
                pos_++;
                return;
            }
            if (text_[pos_] == ',') {
                pos_++;
                continue;
            }
            std::string name = String();
            Blanks();
            pos_++;  // the colon
            Value(pointer + "/" + PointerToken(name));
        }
    }
    if (c == '[') {
        pos_++;
        for (int index = 0;; index++) {
            Blanks();
            if (pos_ >= text_.size() || text_[pos_] == ']') {
                pos_++;
                return;
            }
            if (text_[pos_] == ',') {
                pos_++;
                // Cancels the loop's increment, so commas use up no index: in [7,8] the 8 gets
                // index 1, not 2.
                index--;
                continue;
            }
            Value(pointer + "/" + std::to_string(index));
        }
    }
    if (c == '"') {
        String();
        return;
    }
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' &&
           text_[pos_] != ' ' && text_[pos_] != '\n' && text_[pos_] != '\r' && text_[pos_] != '\t') {
        pos_++;
    }
}

}  // namespace KelvoraSim
