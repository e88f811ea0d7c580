// An in-memory transport: what a test feeds arrives as if from a reader,
// and what the core writes is recorded. Runs the whole receive path without
// sockets. Test support; not part of the exported interface.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "connect/BaseConnect.h"

namespace zarn {

class MemoryConnect : public BaseConnect {
public:
    using Bytes = std::vector<uint8_t>;
    // Called with each frame the core writes, on the writing thread.
    using Responder = std::function<void(MemoryConnect&, const Bytes&)>;

    // `readSize`: the most bytes one read hands to the core, to exercise
    // frames that arrive in pieces.
    explicit MemoryConnect(std::string connectString, int readSize = kReadSize);
    ~MemoryConnect() override;

    void Feed(const Bytes& bytes);
    void Feed(const uint8_t* bytes, size_t count);
    // End of stream, as when the reader hangs up.
    void HangUp();

    void SetResponder(Responder responder);
    void SetWriteFails(bool fails);
    // Writes then never complete, as with a reader that stopped reading:
    // they wait for their deadline (or Close).
    void SetWriteStalls(bool stalls);
    Bytes Written(size_t index);
    size_t WrittenCount();
    // True when a write was still in progress after the link was released.
    bool WroteAfterRelease();

protected:
    ZARN_TRANSPORT_OPERATIONS;
    uint64_t Unread() override;

private:
    const int readSize_;
    std::mutex mutex_;
    std::condition_variable fed_;
    std::deque<uint8_t> inbox_;
    bool hungUp_ = false;
    bool shut_ = false;
    bool writeFails_ = false;
    bool writeStalls_ = false;
    bool released_ = false;
    bool wroteAfterRelease_ = false;
    std::vector<Bytes> written_;
    Responder responder_;
};

}  // namespace zarn
