#include "connect/LinkPosix.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace zarn {

int MillisLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool PosixLink::Watch(int wake) {
    epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return false;
    epoll_event link{};
    link.events = EPOLLIN;
    link.data.u32 = 0;
    epoll_event woken{};
    woken.events = EPOLLIN;
    woken.data.u32 = 1;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &link) == 0 &&
           epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &woken) == 0;
}

uint64_t PosixLink::Unread() const {
    int count = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<uint64_t>(count);
}

void PosixLink::Close() {
    if (epoll >= 0) ::close(epoll);
    if (fd >= 0) ::close(fd);
    epoll = fd = -1;
}

int ReadLink(PosixLink& link, int wake, uint8_t* buffer, int size, int timeoutMs,
             const PosixRead& read, ReasonOfError reasonOf, int* reason) {
    pollfd fds[2] = {{link.fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        if (link.mayHaveData) {
            const ssize_t n = read(link.fd, buffer, static_cast<size_t>(size));
            if (n > 0) {
                link.mayHaveData = n == size;
                return static_cast<int>(n);
            }
            if (n == 0) {
                *reason = ZR_LINK_REASON_PEER_CLOSED;
                return BaseConnect::kLinkEnded;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                *reason = reasonOf(errno);
                return BaseConnect::kLinkEnded;
            }
            link.mayHaveData = false;
        }
        // Nothing buffered: sleep until data, the time-out or the wake-up.
        int rc;
        bool woken = false;
        if (link.epoll >= 0) {
            epoll_event events[2];
            rc = epoll_wait(link.epoll, events, 2, timeoutMs);
            for (int i = 0; i < rc; ++i) woken = woken || events[i].data.u32 == 1;
        } else {
            rc = ::poll(fds, 2, timeoutMs);
            woken = rc > 0 && fds[1].revents != 0;
        }
        if (rc < 0 && errno != EINTR) {
            *reason = ZR_LINK_REASON_ERROR;
            return BaseConnect::kLinkEnded;
        }
        if (rc <= 0 || woken) return 0;
        link.mayHaveData = true;  // readable, closed or failed: the read tells which
    }
}

bool WriteLink(int fd, int wake, const uint8_t* data, int count, SteadyClock::time_point deadline,
               PosixWrite write, ReasonOfError reasonOf, int* reason) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    int done = 0;
    while (done < count) {
        const ssize_t n = write(fd, data + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *reason = reasonOf(errno);
            return false;
        }
        // The peer is not taking bytes: wait for room, the deadline or Close.
        const int left = MillisLeft(deadline);
        if (left == 0) {
            *reason = ZR_LINK_REASON_WRITE_TIMEOUT;
            return false;
        }
        const int rc = ::poll(fds, 2, left);
        if ((rc < 0 && errno != EINTR) || (rc > 0 && fds[1].revents != 0)) {
            *reason = ZR_LINK_REASON_ERROR;
            return false;
        }
    }
    return true;
}

}  // namespace zarn
