// Json: the in-memory value of the configuration file, a small JSON document model with value
// semantics (one member per kind, only the member of the current kind is meaningful). Built by
// Parser, walked by the configuration readers during assembly on the host's thread; a value is not
// synchronised. The shared Null returned by the const lookups is immutable and safe to read anywhere.
//
// A kind mismatch (a typed read, append, operator[] or Get on a value of the wrong kind) writes its
// error line and yields a neutral result: false, 0, 0.0, an empty string, the shared Null, or for the
// non-const operator[] a scratch Null owned by the calling thread. Readers that must reject a
// section whose values have wrong kinds wrap their reads in a JsonKindCheck (below).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KelvoraNative {

class Json {
public:
    enum class Format : uint8_t {
        Null = 0,
        Bool = 1,
        Int = 2,
        Double = 3,
        String = 4,
        Array = 5,
        Object = 6,
    };

    Json() = default;
    explicit Json(Format kind);
    Json(bool value);
    Json(int value);
    Json(double value);
    Json(const char* value);
    Json(const std::string& value);
    Json(const Json& other);
    // Moves leave the source Null; the parser uses them to avoid copying subtrees.
    Json(Json&& other) noexcept;
    ~Json() = default;

    Json& operator=(const Json& other);
    Json& operator=(Json&& other) noexcept;
    Json& operator=(bool value);
    Json& operator=(int value);
    Json& operator=(double value);
    Json& operator=(const std::string& value);
    Json& operator=(const char* value);

    // Resets every member, then takes other's kind and copies only the member of that kind.
    void Assign(const Json& other);
    // Resets every member but keeps the kind.
    void Erase();

    Format GetFormat() const { return format; }
    bool IsNull() const { return format == Format::Null; }
    bool IsBool() const { return format == Format::Bool; }
    bool IsInt() const { return format == Format::Int; }
    bool IsDouble() const { return format == Format::Double; }
    bool IsString() const { return format == Format::String; }
    bool IsArray() const { return format == Format::Array; }
    bool IsObject() const { return format == Format::Object; }

    // Typed reads: the exact kind is required, there is no conversion between kinds. On a const
    // value only the int conversion exists; use the As* const forms there.
    operator bool();
    operator int();
    operator int() const;
    operator double();
    operator std::string();

    bool AsBool();
    bool AsBool() const;
    int AsInt();
    int AsInt() const;
    double AsDouble();
    double AsDouble() const;
    std::string AsString();
    std::string AsString() const;

    // Appends a copy of v; a Null value first becomes an empty Array.
    Json& append(const Json& v);

    // Modifiable member; a Null value first becomes an empty Object, an absent member is inserted
    // as Null.
    Json& operator[](const char* name);
    Json& operator[](const std::string& name);
    // Read-only member lookups that never insert; an absent member yields the shared Null.
    const Json& operator[](const char* name) const;
    const Json& operator[](const std::string& name) const;
    const Json& Get(const char* name) const;
    const Json& Get(const std::string& name) const;

    // Member names of an Object in descending byte order; empty (with an error line) otherwise.
    std::vector<std::string> Keys();
    std::vector<std::string> Keys() const;

    // Reads the whole file at `path` and parses it into this value. False when the file cannot be
    // opened or read, is too large for a configuration, or its text is not valid; the value is then
    // unchanged. Text after the first complete value is ignored.
    bool Load(const std::string& path);

    // The one process-wide Null of the const lookups.
    static const Json& NullValue();

    Format format = Format::Null;
    int32_t intValue = 0;
    double doubleValue = 0.0;
    bool boolValue = false;
    std::string stringValue;
    std::vector<Json> arrayValue;
    std::map<std::string, Json> objectValue;

private:
    void Reset();
    // True when the value is of `kind`; otherwise logs `message` under `function` and counts it.
    bool HasKind(Format kind, const char* function, const char* message) const;
    const Json& Lookup(const std::string& name) const;
};

// Counts the kind mismatches that Json logs on the calling thread while the check is alive, so a
// configuration reader can treat a section whose values have wrong kinds as invalid:
//     JsonKindCheck check;
//     int rollback = policy["rollback"].AsInt();
//     if (check.Failed()) { ...the section is invalid... }
// Keys() on a non-object is not counted: a missing table is allowed and means "no entries".
class JsonKindCheck {
public:
    JsonKindCheck();
    bool Failed() const;
    // Called by Json after it logged a mismatch.
    static void NoteMismatch();

private:
    uint64_t start_;
};

}  // namespace KelvoraNative
