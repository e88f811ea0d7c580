// The library's file on POSIX systems: where the dynamic linker found the
// code of one of its functions.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "ZarnReaderAPI.h"
#include "cli/Version.h"

namespace zarn::cli {

std::string LoadedLibraryFile() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ZRGetLinkState), &info) == 0 || info.dli_fname == nullptr)
        return "";
    // The symbolic links (libZarnReaderAPI.so.0) lead to the versioned file.
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) != nullptr) return resolved;
    return info.dli_fname;
}

}  // namespace zarn::cli
