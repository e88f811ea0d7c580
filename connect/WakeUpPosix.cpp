#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "connect/WakeUp.h"

namespace zarn {

bool WakeUp::Create() {
    Release();
    handle_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return handle_ >= 0;
}

void WakeUp::Signal() {
    if (handle_ < 0) return;
    uint64_t one = 1;
    ssize_t ignored = ::write(handle_, &one, sizeof one);
    (void)ignored;
}

bool WakeUp::Wait(int timeoutMs) const {
    if (handle_ < 0) {
        if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }
    pollfd p{handle_, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

void WakeUp::Release() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = kNone;
}

}  // namespace zarn
