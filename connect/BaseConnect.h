// The connection core shared by every transport.
//
// Bytes flow one way: the transport's receive thread appends what arrives to
// a 1 MiB ring; the extraction thread cuts frames out of the ring, checks
// their CRC, answers keep-alives, decodes tag reports and queues records and
// replies in arrival order; the callback thread hands records to the
// application's callback and replies to the latest-response slot, where the
// waiting request takes the one that answers it.
//
// Every wait ends as soon as its event happens (condition variables, and
// poll with a wake-up in the transports); a thread with nothing to do
// sleeps until something arrives. Close stops and joins all three threads
// before it returns, so no thread outlives its object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/ZarnReaderAPI.h"
#include "protocol/frame.h"

namespace zarn {

// One entry of the callback queue.
struct CallBackModel {
    enum Kind { kTag = 0, kReply = 2 };
    int kind = kTag;
    FramePtr frame;               // kReply
    std::shared_ptr<ZR_TAG> tag;  // kTag
    uint64_t offset = 0;          // kReply: stream position of the reply's first byte
};

class BaseConnect : public std::enable_shared_from_this<BaseConnect> {
public:
    static constexpr int kRingSize = 0x100000;
    static constexpr int kReadSize = 1024;
    // Entries the callback queue holds before the extraction thread waits
    // for the callback thread (back-pressure down to the transport).
    static constexpr size_t kQueueCapacity = 8192;
    // How long a request waits for its reply.
    static constexpr int kReplyWaitMs = 1000;

    explicit BaseConnect(std::string connectString);
    virtual ~BaseConnect();

    BaseConnect(const BaseConnect&) = delete;
    BaseConnect& operator=(const BaseConnect&) = delete;

    // Brings the link up and starts the threads; false leaves nothing running.
    virtual bool Open() = 0;
    bool IsConnected() const { return connected_.load(); }
    // Why the link ended (a ZR_LINK_REASON_* code); ZR_LINK_REASON_NONE while up.
    int LinkEndReason() const { return linkEndReason_.load(); }
    // Takes the link down, stops and joins the threads (a thread that calls
    // Close on itself, such as a callback closing its own connection, is let
    // go and ends right after). Safe to call more than once.
    void Close();

    // Writes one frame whole; false when the link is down or the write
    // failed. Writers are serialized so frames never interleave.
    bool Send(const FramePtr& frame);

    // Held by a caller for one request and its reply, so that two callers
    // on one connection never take or discard each other's replies.
    std::unique_lock<std::mutex> LockRequests() { return std::unique_lock(requestMutex_); }

    // Waits about one second for a reply whose type and MID are those the
    // request name tells and which started at stream position `notBefore`
    // or later; replies of another kind found in the slot are discarded.
    FramePtr WaitResponse(const std::string& name, uint64_t notBefore = 0);

    // Set before Open; null drops the records after decoding.
    void SetCallBack(ZR_TAG_CALLBACK callback) { tagCallBack_ = callback; }
    const std::string& ConnectString() const { return connectString_; }

    // Bytes received so far (the stream position of the next byte).
    uint64_t ReceivedTotal();

protected:
    // Transport contract.
    virtual bool WriteBytes(const uint8_t* data, int count) = 0;
    // Body of the receive thread: reads at most kReadSize bytes at a time
    // and passes them to DeliverReceived until running_ is false or the link
    // ends. Must return promptly once ShutdownLink has been called.
    virtual void ReceiveLoop() = 0;
    // Wakes a receive loop blocked on the link (called by Close first).
    virtual void ShutdownLink() = 0;
    // Releases the link once the threads have ended.
    virtual void ReleaseLink() = 0;

    // Called by a transport's Open once the link is up.
    void StartThreads();

    // The receive loop's step for each read: waits while the ring lacks
    // room (nothing is lost), then appends. False when closing.
    bool DeliverReceived(const uint8_t* bytes, int count);

    bool Running() const { return running_.load(); }

    uint8_t recvBuffer_[kReadSize] = {};

private:
    void AppendReceived(int count, const uint8_t* bytes);  // ringMutex_ held, room checked
    void ParseLoop();
    void CallBackLoop();
    // Moves complete frames from the ring into the staging area; returns the
    // ring count at which it can make progress again. ringMutex_ held.
    int ExtractFrames();
    void Route(const uint8_t* bytes, int length, uint64_t offset);
    void DispatchUpload(const BaseFrame& frame);
    void PostCallBack(CallBackModel entry);
    void FlushPosted();
    void RunCallBack(CallBackModel& entry);
    void StoreResponse(CallBackModel& entry);  // into the latest-response slot
    void LinkEnded(int reason);
    void WakeAll();

    const std::string connectString_;
    ZR_TAG_CALLBACK tagCallBack_ = nullptr;
    std::atomic<bool> running_{true};
    std::atomic<bool> connected_{false};
    std::atomic<bool> started_{false};
    std::atomic<int> linkEndReason_{ZR_LINK_REASON_NONE};

    // Ring and its guard.
    std::mutex ringMutex_;
    std::condition_variable dataArrived_;  // the extraction thread waits here
    std::condition_variable roomFreed_;    // the receive thread waits here
    std::unique_ptr<uint8_t[]> ring_;
    int ringCount_ = 0;
    int ringReadPos_ = 0;
    int ringWritePos_ = 0;
    uint64_t receivedTotal_ = 0;  // bytes appended since open
    uint64_t consumedTotal_ = 0;  // bytes taken out since open
    int parserNeeds_ = 1;
    bool parserWaiting_ = false;
    bool receiverWaiting_ = false;

    // Extraction thread's own state.
    struct Staged {
        int begin;
        int length;
        uint64_t offset;
    };
    std::vector<uint8_t> stage_;
    std::vector<Staged> staged_;
    std::vector<CallBackModel> posted_;
    std::unique_ptr<BaseFrame> scratch_;

    // Callback queue.
    std::mutex queueMutex_;
    std::condition_variable queueNotEmpty_;
    std::condition_variable queueNotFull_;
    std::deque<CallBackModel> callBackQueue_;
    bool callBackBusy_ = false;  // the callback thread is working through a batch

    // Latest-response slot.
    std::mutex responseMutex_;
    std::condition_variable responseArrived_;
    FramePtr response_;
    uint64_t responseOffset_ = 0;

    std::mutex requestMutex_;  // one request at a time per connection
    std::mutex sendMutex_;     // one writer at a time on the link
    std::mutex closeMutex_;

    std::thread receiveThread_;
    std::thread parseThread_;
    std::thread callBackThread_;
};

}  // namespace zarn
