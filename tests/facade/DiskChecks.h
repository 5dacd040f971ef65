// What the end-to-end and crash tests check on disk after the library ran.
#pragma once

#include <set>
#include <string>

namespace kelvora_test {

// True when `path` holds a whole JPEG (start and end markers).
bool IsCompleteJpeg(const std::string& path);
// Rows left in the asset table of the database file `file` (0 without the file, -1 unreadable).
int RowsLeft(const std::string& file);
// The names of the rows of the asset table of `file` into `names`; false when the file exists but
// cannot be read (no file or no table yet: true, no names).
bool RowNames(const std::string& file, std::set<std::string>& names);

}  // namespace kelvora_test
