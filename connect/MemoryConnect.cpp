#include "connect/MemoryConnect.h"

#include <algorithm>

namespace zarn {

MemoryConnect::MemoryConnect(std::string connectString, int readSize)
    : BaseConnect(std::move(connectString)), readSize_(std::clamp(readSize, 1, kReadSize)) {}

MemoryConnect::~MemoryConnect() { Close(); }

bool MemoryConnect::Open() {
    StartThreads();
    return true;
}

void MemoryConnect::Feed(const Bytes& bytes) { Feed(bytes.data(), bytes.size()); }

void MemoryConnect::Feed(const uint8_t* bytes, size_t count) {
    {
        std::lock_guard lock(mutex_);
        inbox_.insert(inbox_.end(), bytes, bytes + count);
    }
    fed_.notify_one();
}

void MemoryConnect::HangUp() {
    {
        std::lock_guard lock(mutex_);
        hungUp_ = true;
    }
    fed_.notify_one();
}

void MemoryConnect::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void MemoryConnect::SetWriteFails(bool fails) {
    std::lock_guard lock(mutex_);
    writeFails_ = fails;
}

MemoryConnect::Bytes MemoryConnect::Written(size_t index) {
    std::lock_guard lock(mutex_);
    return index < written_.size() ? written_[index] : Bytes{};
}

size_t MemoryConnect::WrittenCount() {
    std::lock_guard lock(mutex_);
    return written_.size();
}

bool MemoryConnect::WriteBytes(const uint8_t* data, int count) {
    Responder responder;
    Bytes frame(data, data + count);
    {
        std::lock_guard lock(mutex_);
        if (writeFails_ || shut_) return false;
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

void MemoryConnect::ReceiveLoop() {
    uint8_t* buffer = recvBuffer_;
    for (;;) {
        int n = 0;
        {
            std::unique_lock lock(mutex_);
            fed_.wait(lock, [&] { return shut_ || hungUp_ || !inbox_.empty(); });
            if (shut_) return;
            if (inbox_.empty()) return;  // hung up and drained
            n = static_cast<int>(std::min(inbox_.size(), static_cast<size_t>(readSize_)));
            std::copy_n(inbox_.begin(), n, buffer);
            inbox_.erase(inbox_.begin(), inbox_.begin() + n);
        }
        if (!DeliverReceived(buffer, n)) return;
    }
}

void MemoryConnect::ShutdownLink() {
    {
        std::lock_guard lock(mutex_);
        shut_ = true;
    }
    fed_.notify_all();
}

}  // namespace zarn
