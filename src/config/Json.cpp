#define LOG_TAG "Kelvora_Json"

#include "config/Json.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "base/Log.h"
#include "config/Parser.h"

namespace KelvoraNative {

namespace {

// A configuration file is a few kilobytes; anything larger is refused before it is read, so a
// wrong path (or a huge file) cannot make the parser build an enormous tree.
constexpr size_t kMaxFileBytes = 1024 * 1024;

// Only incremented, so a check needs no reset and checks may nest: a mismatch inside the inner one
// fails the outer one too.
thread_local uint64_t tKindMismatches = 0;

// unique_ptr calls this on every way out of Load after a successful open, and not at all when
// fopen returned null.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

}  // namespace

// The snapshot hides earlier mismatches: if the counter stands at 3 here, Failed() turns true once
// it reaches 4.
JsonKindCheck::JsonKindCheck() : start_(tKindMismatches) {}

bool JsonKindCheck::Failed() const { return tKindMismatches != start_; }

void JsonKindCheck::NoteMismatch() { tKindMismatches++; }

Json::Json(Format kind) : format(kind) {}

Json::Json(bool value) : format(Format::Bool), boolValue(value) {}

Json::Json(int value) : format(Format::Int), intValue(value) {}

Json::Json(double value) : format(Format::Double), doubleValue(value) {}

// A null pointer becomes an empty String, not Null. Without this overload a literal would become a
// Bool, since C++ prefers the pointer-to-bool conversion over building a std::string.
Json::Json(const char* value) : format(Format::String), stringValue(value ? value : "") {}

Json::Json(const std::string& value) : format(Format::String), stringValue(value) {}

Json::Json(const Json& other) { Assign(other); }

Json::Json(Json&& other) noexcept
    : format(other.format),
      intValue(other.intValue),
      doubleValue(other.doubleValue),
      boolValue(other.boolValue),
      stringValue(std::move(other.stringValue)),
      arrayValue(std::move(other.arrayValue)),
      objectValue(std::move(other.objectValue))
{
    // Moved-from strings and containers have unspecified contents and the scalars were merely
    // copied, so Reset() clears them all. It leaves the kind alone, hence the explicit Null after
    // it.
    other.Reset();
    other.format = Format::Null;
}

Json& Json::operator=(const Json& other)
{
    Assign(other);
    return *this;
}

Json& Json::operator=(Json&& other) noexcept
{
    if (this != &other) {
        // Take the children first: `other` may live inside this value's tree.
        Json taken(std::move(other));
        // This destroys the old children, possibly including `other` itself, so from here on only
        // `taken` may be read.
        Reset();
        format = taken.format;
        intValue = taken.intValue;
        doubleValue = taken.doubleValue;
        boolValue = taken.boolValue;
        stringValue = std::move(taken.stringValue);
        arrayValue = std::move(taken.arrayValue);
        objectValue = std::move(taken.objectValue);
    }
    return *this;
}

Json& Json::operator=(bool value)
{
    Assign(Json(value));
    return *this;
}

Json& Json::operator=(int value)
{
    Assign(Json(value));
    return *this;
}

Json& Json::operator=(double value)
{
    Assign(Json(value));
    return *this;
}

Json& Json::operator=(const std::string& value)
{
    Assign(Json(value));
    return *this;
}

// Keeps a literal from selecting operator=(bool).
Json& Json::operator=(const char* value)
{
    Assign(Json(value));
    return *this;
}

// Leaves format alone. Erase() depends on that: an erased Array stays an Array with no elements,
// while the move operations set the kind themselves.
void Json::Reset()
{
    intValue = 0;
    doubleValue = 0.0;
    boolValue = false;
    stringValue.clear();
    arrayValue.clear();
    objectValue.clear();
}

// Ends in the move assignment, which must not call Assign in turn or the two would recurse. If
// copying throws for lack of memory, this value still has its old content.
void Json::Assign(const Json& other)
{
    if (this == &other) {
        return;
    }
    // Copy before resetting: `other` may be a child of this value.
    Json copy;
    copy.format = other.format;
    switch (other.format) {
        case Format::Bool: copy.boolValue = other.boolValue; break;
        case Format::Int: copy.intValue = other.intValue; break;
        case Format::Double: copy.doubleValue = other.doubleValue; break;
        case Format::String: copy.stringValue = other.stringValue; break;
        case Format::Array: copy.arrayValue = other.arrayValue; break;
        case Format::Object: copy.objectValue = other.objectValue; break;
        case Format::Null: break;
    }
    *this = std::move(copy);
}

void Json::Erase() { Reset(); }

// Gate for the typed reads, append and the non-const operator[]. `function` carries the name of
// the public entry point, so the log line points there and not at this helper. It can be const
// because the mismatch count lives outside the value.
bool Json::HasKind(Format kind, const char* function, const char* message) const
{
    if (format == kind) {
        return true;
    }
    KLOG_AT(ANDROID_LOG_ERROR, function, "%s", message);
    JsonKindCheck::NoteMismatch();
    return false;
}

Json::operator bool()
{
    return HasKind(Format::Bool, "operator bool", "Json::operator (bool) requires bool value") ? boolValue : false;
}

Json::operator int()
{
    return HasKind(Format::Int, "operator int", "Json::operator (int) requires int value") ? intValue : 0;
}

Json::operator int() const
{
    return HasKind(Format::Int, "operator int", "Json::operator (const int) requires int value") ? intValue : 0;
}

Json::operator double()
{
    return HasKind(Format::Double, "operator double", "Json::operator (double) requires double value") ? doubleValue
                                                                                                       : 0.0;
}

Json::operator std::string()
{
    return HasKind(Format::String, "operator string", "Json::operator (string) requires string value") ? stringValue
                                                                                                       : std::string();
}

bool Json::AsBool()
{
    return HasKind(Format::Bool, "AsBool", "function Json::AsBool value format error") ? boolValue : false;
}

bool Json::AsBool() const
{
    return HasKind(Format::Bool, "AsBool", "function Json::AsBool const value format error") ? boolValue : false;
}

int Json::AsInt() { return HasKind(Format::Int, "AsInt", "function Json::AsInt value format error") ? intValue : 0; }

int Json::AsInt() const
{
    return HasKind(Format::Int, "AsInt", "function Json::AsInt const value format error") ? intValue : 0;
}

// An Int does not pass as a Double: for 5 in the file this logs a mismatch and returns 0.0, for
// 5.0 it returns the number.
double Json::AsDouble()
{
    return HasKind(Format::Double, "AsDouble", "function Json::AsDouble value format error") ? doubleValue : 0.0;
}

double Json::AsDouble() const
{
    return HasKind(Format::Double, "AsDouble", "function Json::AsDouble const value format error") ? doubleValue : 0.0;
}

std::string Json::AsString()
{
    return HasKind(Format::String, "AsString", "function Json::AsString value format error") ? stringValue
                                                                                             : std::string();
}

std::string Json::AsString() const
{
    return HasKind(Format::String, "AsString", "function Json::AsString const value format error") ? stringValue
                                                                                                   : std::string();
}

Json& Json::append(const Json& v)
{
    // The kind changes before v is copied, so appending a Null value to itself yields an Array
    // holding one empty Array.
    if (IsNull()) {
        format = Format::Array;
    }
    if (!HasKind(Format::Array, "append", "Json::append requires array value")) {
        return *this;
    }
    Json copy(v);  // v may be this array or one of its elements
    arrayValue.push_back(std::move(copy));
    return *this;
}

Json& Json::operator[](const char* name) { return (*this)[std::string(name ? name : "")]; }

Json& Json::operator[](const std::string& name)
{
    if (IsNull()) {
        format = Format::Object;
    }
    if (!HasKind(Format::Object, "operator[]", "Json::operator [string&] requires object value")) {
        // Writes through the result land in a per-thread scratch value, never in this one.
        thread_local Json scratch;
        // Reset on each mismatch, so what was written after one is not seen after the next.
        // References from two mismatches on one thread name the same object.
        scratch = Json();
        return scratch;
    }
    // std::map keeps references to its elements valid while other members are inserted, so the
    // result may be held while siblings are added. Assigning to or erasing this value ends that.
    return objectValue[name];
}

const Json& Json::Lookup(const std::string& name) const
{
    // Null counts as a mismatch here, unlike in the non-const operator[]. For config["a"]["b"]
    // with "a" absent, the first lookup quietly returns Null and the second one logs and counts.
    if (!IsObject()) {
        KLOG_AT(ANDROID_LOG_ERROR, "operator[]",
                "Json::operator [const string &] requires object value, but format is %d", static_cast<int>(format));
        JsonKindCheck::NoteMismatch();
        return NullValue();
    }
    auto it = objectValue.find(name);
    return it == objectValue.end() ? NullValue() : it->second;
}

const Json& Json::operator[](const char* name) const { return Lookup(name ? name : ""); }

const Json& Json::operator[](const std::string& name) const { return Lookup(name); }

const Json& Json::Get(const char* name) const { return Lookup(name ? name : ""); }

const Json& Json::Get(const std::string& name) const { return Lookup(name); }

namespace {

// The map orders names ascending, so walking it from the back returns a, b, c as c, b, a.
std::vector<std::string> DescendingKeys(const std::map<std::string, Json>& members)
{
    std::vector<std::string> keys;
    keys.reserve(members.size());
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        keys.push_back(it->first);
    }
    return keys;
}

}  // namespace

std::vector<std::string> Json::Keys()
{
    if (!IsObject()) {
        KLOGE("function Json::Keys value format error");
        return {};
    }
    return DescendingKeys(objectValue);
}

std::vector<std::string> Json::Keys() const
{
    if (!IsObject()) {
        KLOGE("function Json::Keys const value format error");
        return {};
    }
    return DescendingKeys(objectValue);
}

// A local static is initialised exactly once even if several threads make the first call together.
const Json& Json::NullValue()
{
    // Never destroyed, so lookups stay valid while the process exits.
    static const Json* null = new Json();
    return *null;
}

bool Json::Load(const std::string& path)
{
    KLOGI("[Json] start to load json");
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
    if (!file) {
        KLOGE("open json %s failed", path.c_str());
        return false;
    }
    // Read at most one byte more than allowed, so a file that never ends cannot hold us.
    std::string content;
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
        content.append(chunk, got);
        // Checked after each append, so content passes the limit by at most one chunk. 256 full
        // chunks are exactly 1048576 bytes and still accepted; one more byte is refused.
        if (content.size() > kMaxFileBytes) {
            KLOGE("json %s is larger than %zu bytes", path.c_str(), kMaxFileBytes);
            return false;
        }
    }
    // fread returns 0 both at the end of the file and on an error. Without this test a partly read
    // file would be parsed as if it were complete.
    if (ferror(file.get())) {
        KLOGE("read json %s failed", path.c_str());
        return false;
    }
    Parser parser;
    parser.Load(content);
    // Parsed apart from *this, so a failure leaves the old value in place. A file holding just
    // null and a failed parse both give Null; HasError() tells them apart.
    Json value = parser.Parse();
    if (parser.HasError()) {
        KLOGE("parse json %s failed", path.c_str());
        return false;
    }
    *this = std::move(value);
    return true;
}

}  // namespace KelvoraNative
