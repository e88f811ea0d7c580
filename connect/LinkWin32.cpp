#include "connect/LinkWin32.h"

#include <chrono>

namespace zarn {

namespace {

// How long the release of a link waits for a cancelled operation to be
// reported before it gives up on it (and leaves its memory to it).
constexpr DWORD kCancelWaitMs = 1000;

}  // namespace

Win32Operation::Win32Operation() {
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

Win32Operation::~Win32Operation() {
    if (overlapped.hEvent != nullptr) CloseHandle(overlapped.hEvent);
}

void Win32Operation::Reset() {
    HANDLE event = overlapped.hEvent;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    ResetEvent(event);
}

DWORD Win32Operation::Wait(HANDLE wake, DWORD timeoutMs) {
    HANDLE events[2] = {overlapped.hEvent, wake};
    return WaitForMultipleObjects(2, events, FALSE, timeoutMs);
}

bool Win32Operation::Collect(HANDLE handle, DWORD* count, BOOL* ok) {
    *ok = GetOverlappedResult(handle, &overlapped, count, FALSE);
    if (*ok || GetLastError() != ERROR_IO_INCOMPLETE) return true;
    ResetEvent(overlapped.hEvent);
    *ok = GetOverlappedResult(handle, &overlapped, count, FALSE);
    return *ok || GetLastError() != ERROR_IO_INCOMPLETE;
}

void Win32Operation::CancelAndSettle(HANDLE handle) {
    if (!pending) return;
    CancelIoEx(handle, &overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
    pending = false;
}

bool Win32Operation::Settled() {
    return !pending || WaitForSingleObject(overlapped.hEvent, kCancelWaitMs) == WAIT_OBJECT_0;
}

void ReleaseOperations(std::initializer_list<Win32Operation**> operations) {
    for (Win32Operation** op : operations) {
        if (*op != nullptr && (*op)->Settled()) delete *op;
        *op = nullptr;
    }
}

DWORD MillisLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

}  // namespace zarn
