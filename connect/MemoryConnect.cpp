#include "connect/MemoryConnect.h"

#include <algorithm>

namespace zarn {

MemoryConnect::MemoryConnect(std::string connectString, int readSize)
    : BaseConnect(std::move(connectString)), readSize_(std::clamp(readSize, 1, kReadSize)) {}

MemoryConnect::~MemoryConnect() = default;

bool MemoryConnect::OpenLink() {
    std::lock_guard lock(mutex_);
    released_ = false;
    return true;
}

void MemoryConnect::Feed(const Bytes& bytes) {
    Feed(bytes.data(), bytes.size());
}

void MemoryConnect::Feed(const uint8_t* bytes, size_t count) {
    {
        std::lock_guard lock(mutex_);
        inbox_.insert(inbox_.end(), bytes, bytes + count);
    }
    fed_.notify_all();
}

void MemoryConnect::HangUp() {
    {
        std::lock_guard lock(mutex_);
        hungUp_ = true;
    }
    fed_.notify_all();
}

void MemoryConnect::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void MemoryConnect::SetWriteFails(bool fails) {
    std::lock_guard lock(mutex_);
    writeFails_ = fails;
}

void MemoryConnect::SetWriteStalls(bool stalls) {
    std::lock_guard lock(mutex_);
    writeStalls_ = stalls;
}

MemoryConnect::Bytes MemoryConnect::Written(size_t index) {
    std::lock_guard lock(mutex_);
    return index < written_.size() ? written_[index] : Bytes{};
}

size_t MemoryConnect::WrittenCount() {
    std::lock_guard lock(mutex_);
    return written_.size();
}

bool MemoryConnect::WriteAll(const uint8_t* data, int count, SteadyClock::time_point deadline,
                             int* reason) {
    Responder responder;
    Bytes frame(data, data + count);
    {
        std::unique_lock lock(mutex_);
        if (writeStalls_) {
            fed_.wait_until(lock, deadline, [&] { return shut_; });
            *reason = shut_ ? ZR_LINK_REASON_ERROR : ZR_LINK_REASON_WRITE_TIMEOUT;
            return false;
        }
        if (writeFails_ || shut_) {
            *reason = ZR_LINK_REASON_ERROR;
            return false;
        }
        written_.push_back(frame);
        responder = responder_;
    }
    if (responder) responder(*this, frame);
    std::lock_guard lock(mutex_);
    if (released_) wroteAfterRelease_ = true;
    return true;
}

void MemoryConnect::ReleaseLink() {
    std::lock_guard lock(mutex_);
    released_ = true;
}

bool MemoryConnect::WroteAfterRelease() {
    std::lock_guard lock(mutex_);
    return wroteAfterRelease_;
}

int MemoryConnect::ReadSome(uint8_t* buffer, int size, int timeoutMs, int* reason) {
    {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return shut_ || hungUp_ || !inbox_.empty(); };
        if (timeoutMs < 0)
            fed_.wait(lock, ready);
        else if (!fed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
            return 0;
        if (shut_) return 0;
        if (inbox_.empty()) {
            *reason = ZR_LINK_REASON_PEER_CLOSED;  // hung up and drained
            return kLinkEnded;
        }
    }
    // Only this thread takes from the inbox: what was there still is.
    return TakeArrived([&] {
        std::lock_guard lock(mutex_);
        const int n = std::min({static_cast<int>(inbox_.size()), readSize_, size});
        std::copy_n(inbox_.begin(), n, buffer);
        inbox_.erase(inbox_.begin(), inbox_.begin() + n);
        return n;
    });
}

uint64_t MemoryConnect::Unread() {
    std::lock_guard lock(mutex_);
    return inbox_.size();
}

void MemoryConnect::ShutdownLink() {
    {
        std::lock_guard lock(mutex_);
        shut_ = true;
    }
    fed_.notify_all();
}

}  // namespace zarn
