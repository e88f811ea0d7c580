// The serial link on the Win32 communications API. The port is opened for
// overlapped I/O. A read first takes what the driver has queued; when
// nothing is queued it waits for the next received character
// (WaitCommEvent with EV_RXCHAR) beside the wake-up. Reads are not left to
// the driver's "return at once" time-outs, which not every driver honours
// for overlapped reads. A write is bounded twice: by COMMTIMEOUTS (the
// same constant and per-byte figures as the core's deadline) and by the
// wait for it.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "connect/LinkWin32.h"
#include "connect/SerialConnect.h"

namespace zarn {

namespace {

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// Raw 8N1 at `baud` when the driver takes the rate, else at the rate the
// port had; hardware flow control stays as the driver has it, software
// flow control (which would swallow 0x11 and 0x13 bytes of binary frames)
// is turned off. False when the handle is not a serial port.
bool ConfigureLine(HANDLE port, int baud) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) return false;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.Parity = NOPARITY;
    dcb.ByteSize = 8;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    const DWORD previous = dcb.BaudRate;
    dcb.BaudRate = static_cast<DWORD>(baud);
    if (!SetCommState(port, &dcb)) {
        dcb.BaudRate = previous;
        if (!SetCommState(port, &dcb)) return false;
    }
    return true;
}

// The wait for a received character, and its result.
struct ArrivalWait : Win32Operation {
    DWORD eventMask = 0;
};

// The longest wait for a character before the queue is looked at again:
// should the system ever drop the completion of a wait, bytes already
// queued are still read.
constexpr DWORD kArrivalLookMs = 250;

}  // namespace

std::string SerialDevicePath(const std::string& port) {
    // COM1..COM9 are known by their bare names; others (COM10 and up, and
    // other device names) only in the device namespace.
    if (port.size() <= 4 || port.rfind("\\\\", 0) == 0) return port;
    return "\\\\.\\" + port;
}

struct SerialConnect::Link {
    HANDLE port = INVALID_HANDLE_VALUE;
    ArrivalWait* arrival = nullptr;   // WaitCommEvent; the reader-role holder's
    Win32Operation* read = nullptr;   // the reader-role holder's
    Win32Operation* write = nullptr;  // used under the core's send lock
};

SerialConnect::SerialConnect(std::string connectString)
    : BaseConnect(std::move(connectString)), link_(std::make_unique<Link>()) {}

SerialConnect::~SerialConnect() = default;

bool SerialConnect::OpenLink() {
    SerialSettings settings;
    if (!ParseSerialConnectString(ConnectString(), &settings)) return false;
    // Share mode 0: no second user, who would steal the reader's replies.
    HANDLE port = CreateFileW(Widen(settings.path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) return false;
    link_->port = port;
    link_->arrival = new ArrivalWait;
    link_->read = new Win32Operation;
    link_->write = new Win32Operation;
    if (!link_->arrival->Ok() || !link_->read->Ok() || !link_->write->Ok()) return false;
    if (!ConfigureLine(port, settings.baud)) return false;
    // Reads never wait in the driver (the wait is WaitCommEvent's); a write
    // may take the core's deadline for its size.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutMultiplier = kWritePerByteMs;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    if (!SetCommTimeouts(port, &timeouts) || !SetCommMask(port, EV_RXCHAR)) return false;
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}

int SerialConnect::ReadSome(uint8_t* buffer, int size, int timeoutMs, int* reason) {
    const HANDLE port = link_->port;
    ArrivalWait& arrival = *link_->arrival;
    Win32Operation& read = *link_->read;
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port, &errors, &status)) {
            *reason = ZR_LINK_REASON_PEER_CLOSED;  // the device went away
            return kLinkEnded;
        }
        if (status.cbInQue > 0) {
            // That many bytes are there: the read finishes at once. It runs
            // under the arrival lock, so that the bytes leave the driver's
            // queue (Unread) and join the core's count in one step.
            enum { kTaken, kWoken, kFailed } outcome = kTaken;
            const int got = TakeArrived([&]() -> int {
                read.Reset();
                const DWORD want = std::min<DWORD>(status.cbInQue, static_cast<DWORD>(size));
                DWORD count = 0;
                if (!ReadFile(port, buffer, want, nullptr, &read.overlapped) &&
                    GetLastError() != ERROR_IO_PENDING) {
                    outcome = kFailed;
                    return 0;
                }
                read.pending = true;
                BOOL ok = FALSE;
                do {
                    if (read.Wait(WakeHandle(), INFINITE) != WAIT_OBJECT_0) {
                        // The caller's buffer must not be written later.
                        read.CancelAndSettle(port);
                        outcome = kWoken;
                        return 0;
                    }
                } while (!read.Collect(port, &count, &ok));
                read.pending = false;
                if (!ok) outcome = kFailed;
                return ok ? static_cast<int>(count) : 0;
            });
            if (outcome == kWoken) return 0;
            if (outcome == kFailed) {
                *reason = ZR_LINK_REASON_PEER_CLOSED;
                return kLinkEnded;
            }
            if (got > 0) return got;
            continue;  // purged meanwhile: look again
        }
        // Nothing queued: wait for the next character. A wait left pending by
        // an earlier call (time-out, wake-up) is still the one to wait on.
        if (!arrival.pending) {
            arrival.Reset();
            arrival.eventMask = 0;
            if (!WaitCommEvent(port, &arrival.eventMask, &arrival.overlapped) &&
                GetLastError() != ERROR_IO_PENDING) {
                *reason = ZR_LINK_REASON_PEER_CLOSED;
                return kLinkEnded;
            }
            arrival.pending = true;
            // A character that came between the look at the queue and the
            // start of the wait must not wait for the next one.
            if (ClearCommError(port, &errors, &status) && status.cbInQue > 0) continue;
        }
        const DWORD wait = timeoutMs < 0
                               ? kArrivalLookMs
                               : std::min<DWORD>(static_cast<DWORD>(timeoutMs), kArrivalLookMs);
        const DWORD which = arrival.Wait(WakeHandle(), wait);
        if (which != WAIT_OBJECT_0) {
            if (which == WAIT_OBJECT_0 + 1 || which == WAIT_TIMEOUT) return 0;
            *reason = ZR_LINK_REASON_ERROR;
            return kLinkEnded;
        }
        DWORD ignored = 0;
        BOOL ok = FALSE;
        if (!arrival.Collect(port, &ignored, &ok)) continue;  // still waiting
        arrival.pending = false;
        if (!ok && GetLastError() != ERROR_OPERATION_ABORTED) {
            *reason = ZR_LINK_REASON_PEER_CLOSED;
            return kLinkEnded;
        }
    }
}

uint64_t SerialConnect::Unread() {
    DWORD errors = 0;
    COMSTAT status{};
    if (link_->port == INVALID_HANDLE_VALUE || !ClearCommError(link_->port, &errors, &status))
        return 0;
    return status.cbInQue;
}

bool SerialConnect::WriteAll(const uint8_t* data, int count, SteadyClock::time_point deadline,
                             int* reason) {
    const HANDLE port = link_->port;
    Win32Operation& op = *link_->write;
    int done = 0;
    while (done < count) {
        op.Reset();
        if (!WriteFile(port, data + done, static_cast<DWORD>(count - done), nullptr,
                       &op.overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            *reason = ZR_LINK_REASON_PEER_CLOSED;
            return false;
        }
        op.pending = true;
        DWORD sent = 0;
        BOOL ok = FALSE;
        do {
            const DWORD which = op.Wait(WakeHandle(), MillisLeft(deadline));
            if (which != WAIT_OBJECT_0) {
                op.CancelAndSettle(port);  // the caller's bytes must not be read later
                if (which == WAIT_TIMEOUT) *reason = ZR_LINK_REASON_WRITE_TIMEOUT;
                return false;
            }
        } while (!op.Collect(port, &sent, &ok));
        op.pending = false;
        if (!ok) {
            // Purged by a close, or the device went away.
            *reason = GetLastError() == ERROR_OPERATION_ABORTED ? ZR_LINK_REASON_ERROR
                                                                : ZR_LINK_REASON_PEER_CLOSED;
            return false;
        }
        if (sent == 0) {
            *reason = ZR_LINK_REASON_WRITE_TIMEOUT;  // the driver's write time-out ran out
            return false;
        }
        done += static_cast<int>(sent);
    }
    return true;
}

void SerialConnect::ShutdownLink() {
    // Both queues dropped, so nothing half-sent or stale survives the close;
    // a write or read in progress ends at once.
    if (link_->port != INVALID_HANDLE_VALUE)
        PurgeComm(link_->port, PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR);
}

void SerialConnect::ReleaseLink() {
    if (link_->port != INVALID_HANDLE_VALUE) {
        SetCommMask(link_->port, 0);  // ends a pending WaitCommEvent
        CancelIoEx(link_->port, nullptr);
        Win32Operation* arrival = link_->arrival;
        ReleaseOperations({&arrival, &link_->read, &link_->write});
        link_->arrival = nullptr;
        PurgeComm(link_->port, PURGE_RXCLEAR | PURGE_TXCLEAR);
        CloseHandle(link_->port);
        link_->port = INVALID_HANDLE_VALUE;
    }
}

}  // namespace zarn
