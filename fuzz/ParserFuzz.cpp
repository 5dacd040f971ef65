// libFuzzer entry point for the configuration parser: any byte string must parse or fail cleanly,
// and whatever parses must survive the walks the configuration readers make. Built and run by
// scripts/fuzz-parser.sh; not part of the test suite.
#include <android/log.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/ConfigValidator.h"
#include "config/Json.h"
#include "config/Parser.h"

using namespace KelvoraNative;

// The fuzzer links no log library: format every line (so a bad format is caught) and drop it.
extern "C" int __android_log_print(int, const char*, const char* fmt, ...)
{
    char line[1024];
    va_list args;
    va_start(args, fmt);
    int length = vsnprintf(line, sizeof(line), fmt, args);
    va_end(args);
    return length;
}

namespace {

// Reads every member the way a reader does, through the const lookups and typed reads.
void Walk(const Json& value, int depth)
{
    if (depth > Parser::kMaxDepth + 1) {
        abort();  // the parser let a deeper tree through
    }
    value.AsInt();
    value.AsString();
    for (const auto& name : value.Keys()) {
        Walk(value[name], depth + 1);
    }
    for (const auto& element : value.arrayValue) {
        Walk(element, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Parser parser;
    parser.Load(std::string(reinterpret_cast<const char*>(data), size));
    Json value = parser.Parse();
    if (parser.pos > size || (parser.HasError() && !value.IsNull())) {
        abort();
    }
    Walk(value, 0);
    Json copy = value;
    copy = copy["strategy"];
    ValidateConfig(value);
    return 0;
}
