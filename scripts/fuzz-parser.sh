#!/usr/bin/env bash
# Builds the configuration parser's libFuzzer target with clang (ASan + UBSan) and runs it for a
# bounded time, seeded with the configuration files of tests/data. Not part of `make test`.
# Usage: scripts/fuzz-parser.sh [seconds]   (default 60). Crashes are written to build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build-fuzz
cxx=${CXX_FUZZ:-clang++}
if [ -z "${CXX_FUZZ:-}" ]; then
  bash scripts/install-deps.sh fuzz
fi
mkdir -p "$out/corpus"
"$cxx" -std=c++20 -g -O1 -Wall -Wextra -Werror -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -Isrc -Ibase/include -Iinclude -isystem /usr/include/android \
  fuzz/ParserFuzz.cpp src/config/Json.cpp src/config/Parser.cpp src/config/ConfigValidator.cpp \
  src/common/Enums.cpp base/ErrorLineCapture.cpp base/LogFormat.cpp -o "$out/parser_fuzz"
"$out/parser_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 -timeout=5 \
  -dict=fuzz/json.dict -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus" tests/data/config
