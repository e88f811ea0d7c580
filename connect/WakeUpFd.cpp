#include "connect/WakeUpFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace zarn {

bool WakeUpFd::Create() {
    Release();
    fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd_ >= 0;
}

void WakeUpFd::Signal() {
    if (fd_ < 0) return;
    uint64_t one = 1;
    ssize_t ignored = ::write(fd_, &one, sizeof one);
    (void)ignored;
}

void WakeUpFd::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace zarn
