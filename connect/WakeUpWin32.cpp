// The wake-up on Windows: a manual-reset event, so that once set it stays
// set for every waiter, as the close needs.
#include <windows.h>

#include "connect/WakeUp.h"

namespace zarn {

bool WakeUp::Create() {
    Release();
    handle_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return handle_ != nullptr;
}

void WakeUp::Signal() {
    if (handle_ != nullptr) SetEvent(handle_);
}

bool WakeUp::Wait(int timeoutMs) const {
    const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (handle_ == nullptr) {
        if (timeoutMs > 0) Sleep(timeout);
        return false;
    }
    return WaitForSingleObject(handle_, timeout) == WAIT_OBJECT_0;
}

void WakeUp::Release() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = kNone;
}

}  // namespace zarn
