// What the end-to-end and crash tests check on disk after the library ran.
#pragma once

#include <string>

namespace kelvora_test {

// True when `path` holds a whole JPEG (start and end markers).
bool IsCompleteJpeg(const std::string& path);
// Rows left in the asset table of the database file `file` (0 without the file, -1 unreadable).
int RowsLeft(const std::string& file);

}  // namespace kelvora_test
