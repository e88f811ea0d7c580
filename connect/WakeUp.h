// The wake-up a closing connection signals, so that a thread waiting on the
// link (for bytes, for room to write, or in a pause) returns at once instead
// of on its next event. Once signalled it stays signalled.
//
// POSIX (WakeUpPosix.cpp): an eventfd, polled beside the link's descriptor.
// Windows (WakeUpWin32.cpp): a manual-reset event, waited on beside the
// link's own event.
#pragma once

namespace zarn {

class WakeUp {
public:
#if defined(_WIN32)
    using Native = void*;  // HANDLE
    static constexpr Native kNone = nullptr;
#else
    using Native = int;  // descriptor
    static constexpr Native kNone = -1;
#endif

    WakeUp() = default;
    ~WakeUp() {
        Release();
    }
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    // False when the system refused one.
    bool Create();
    // Makes it signalled for good; harmless before Create and after Release.
    void Signal();
    void Release();
    // Waits until it is signalled (true) or `timeoutMs` passes (false;
    // -1 waits without limit). Without a handle it just sleeps.
    bool Wait(int timeoutMs) const;
    // What a wait adds beside the link; kNone before Create and after Release.
    Native Handle() const {
        return handle_;
    }

private:
    Native handle_ = kNone;
};

}  // namespace zarn
