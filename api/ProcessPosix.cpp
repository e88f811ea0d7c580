#include <pthread.h>
#include <unistd.h>

#include "api/Process.h"

namespace zarn {

uint64_t ProcessIdentity() {
    return static_cast<uint64_t>(getpid());
}

void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) {
    pthread_atfork(prepare, parent, child);
}

}  // namespace zarn
