// The library's file on Windows: the module that holds the code of one of
// its functions.
#include <windows.h>

#include "ZarnReaderAPI.h"
#include "cli/Version.h"

namespace zarn::cli {

std::string LoadedLibraryFile() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&ZRGetLinkState), &module))
        return "";
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : "";
}

}  // namespace zarn::cli
