// What zarnctl --version prints: the program, its version, and the library
// it runs with (which may be another build than the one it was built
// against: the library is shared).
#pragma once

#include <string>

namespace zarn::cli {

// "zarnctl 0.1.0\nZarnReaderAPI 0.1.0 (/usr/lib/libZarnReaderAPI.so.0.1.0)".
std::string VersionText();

// The version in a shared library's file name ("libZarnReaderAPI.so.0.1.0"
// -> "0.1.0"); "" when the name carries none.
std::string VersionOfLibraryFile(const std::string& path);

// The file the library's code was loaded from (per platform); "" when it
// cannot be told.
std::string LoadedLibraryFile();

}  // namespace zarn::cli
