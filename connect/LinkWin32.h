// The overlapped I/O the Win32 links share (TCP socket, serial port): one
// operation with an event of its own, waited on beside the connection's
// wake-up, so that a wait is "the I/O finished or the wake-up was
// signalled" (WaitForMultipleObjects).
#pragma once

#include <windows.h>

#include <initializer_list>

#include "connect/BaseConnect.h"

namespace zarn {

// One overlapped operation. Heap-held: should the system not report a
// cancelled operation in time, it is left to the system rather than freed
// under it (ReleaseOperations).
struct Win32Operation {
    OVERLAPPED overlapped{};
    bool pending = false;

    Win32Operation();
    virtual ~Win32Operation();  // deleted through this type (ReleaseOperations)
    Win32Operation(const Win32Operation&) = delete;
    Win32Operation& operator=(const Win32Operation&) = delete;

    // False when its event could not be made.
    bool Ok() const { return overlapped.hEvent != nullptr; }
    // Ready for the next operation: a clean OVERLAPPED, the event reset.
    void Reset();
    // Waits for the operation or the wake-up, at most `timeoutMs`
    // (INFINITE: no limit). WAIT_OBJECT_0: the operation finished;
    // WAIT_OBJECT_0 + 1: woken; else timed out or failed.
    DWORD Wait(HANDLE wake, DWORD timeoutMs);
    // Takes the result once the event fired: true when the operation is
    // over (*ok and GetLastError() as GetOverlappedResult leaves them).
    // Wine may fire the event before the result is in (seen under load);
    // the event is then re-armed and false returned, and the caller waits
    // again: a completion after the re-arm fires it anew.
    bool Collect(HANDLE handle, DWORD* count, BOOL* ok);
    // Cancels the operation and waits until the system has reported it, so
    // that the memory it uses (the caller's bytes) may be reused.
    void CancelAndSettle(HANDLE handle);
    // After the handle's I/O was cancelled or the handle closed: whether
    // the operation has been reported (its memory may go), waiting a
    // moment for it.
    bool Settled();
};

// Frees each operation the system has reported settled, leaves the others
// to it, and clears the pointers. After the handle's I/O was cancelled.
void ReleaseOperations(std::initializer_list<Win32Operation**> operations);

// Milliseconds left until `deadline`; 0 once it has passed.
DWORD MillisLeft(SteadyClock::time_point deadline);

// A ReadSome time-out for WaitForMultipleObjects (-1: INFINITE).
inline DWORD WaitTimeout(int timeoutMs) {
    return timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
}

}  // namespace zarn
