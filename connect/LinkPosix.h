// The read and write loops the POSIX links share (TCP socket, serial line):
// a non-blocking descriptor, waited on beside the connection's wake-up.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "connect/BaseConnect.h"

namespace zarn {

struct PosixLink {
    int fd = -1;
    // An epoll set holding `fd` and the wake-up, so that the wait before each
    // read does not register both anew (as poll would) every time.
    int epoll = -1;
    // The last read filled its buffer, or the descriptor was reported ready:
    // read before waiting again.
    bool mayHaveData = true;

    // Makes the epoll set for `fd` and the wake-up `wake`; false on failure.
    bool Watch(int wake);
    // Bytes received and not read yet (the socket's receive queue, a
    // terminal's input queue): FIONREAD, which is TIOCINQ for a terminal.
    uint64_t Unread() const;
    // Closes the descriptor and the epoll set.
    void Close();
};

// One non-blocking read or write of the descriptor (recv, read, send, write).
// The read is made through the transport's TakeArrived (see BaseConnect).
using PosixRead = std::function<ssize_t(int fd, void* buffer, size_t size)>;
using PosixWrite = ssize_t (*)(int fd, const void* data, size_t size);
// The ZR_LINK_REASON_* code of an errno that ended the link.
using ReasonOfError = int (*)(int error);

// ReadSome of the transport contract on `link`: bytes read, 0 after the
// time-out or the wake-up, or BaseConnect's kLinkEnded with *reason (a read
// of 0 bytes is the peer's end).
int ReadLink(PosixLink& link, int wake, uint8_t* buffer, int size, int timeoutMs,
             const PosixRead& read, ReasonOfError reasonOf, int* reason);

// WriteAll of the transport contract: waits for room while the peer is not
// taking bytes, until `deadline` (then ZR_LINK_REASON_WRITE_TIMEOUT) or the
// wake-up.
bool WriteLink(int fd, int wake, const uint8_t* data, int count, SteadyClock::time_point deadline,
               PosixWrite write, ReasonOfError reasonOf, int* reason);

// Milliseconds left until `deadline`, for poll; 0 once it has passed.
int MillisLeft(SteadyClock::time_point deadline);

}  // namespace zarn
