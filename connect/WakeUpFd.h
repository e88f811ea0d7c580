// The descriptor a closing connection signals so that a receive loop (or a
// pause) sleeping in poll returns at once instead of on its next event.
#pragma once

namespace zarn {

class WakeUpFd {
public:
    WakeUpFd() = default;
    ~WakeUpFd() { Release(); }
    WakeUpFd(const WakeUpFd&) = delete;
    WakeUpFd& operator=(const WakeUpFd&) = delete;

    // False when no descriptor could be had.
    bool Create();
    // Makes the descriptor readable for good; harmless before Create.
    void Signal();
    void Release();
    // For poll; -1 before Create and after Release.
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace zarn
