// Windows creates processes afresh: no child ever inherits the registry.
#include <windows.h>

#include "api/Process.h"

namespace zarn {

uint64_t ProcessIdentity() {
    return GetCurrentProcessId();
}

void AtFork(void (*)(), void (*)(), void (*)()) {}

}  // namespace zarn
