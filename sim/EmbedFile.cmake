# Turns one file into a C++ source that defines `const char KelvoraSim::<SYMBOL>[]` with the file's
# bytes and a terminating NUL. Run by the build: cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P EmbedFile.cmake
file(READ ${INPUT} _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT} by EmbedFile.cmake; do not edit.\n"
  "namespace KelvoraSim {\n"
  "extern const char ${SYMBOL}[];\n"
  "const char ${SYMBOL}[] = {${_bytes}0x00};\n"
  "}  // namespace KelvoraSim\n")
