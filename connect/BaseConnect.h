// The connection core shared by every transport.
//
// Bytes flow one way. The thread that holds the connection's reader role
// waits on the link, reads, cuts frames (FrameExtractor), answers
// keep-alives at once and routes every other frame in arrival order: a tag
// report is decoded and handed to the application's callback, a reply to
// the request waiting for it (see Request), which keeps the first one that
// answers it.
//
// Two worker threads serve each connection. Normally one of them does all
// of the above by itself, so a report costs one wake-up: it reads the
// report and calls the callback on the spot. While it runs a callback it
// lets go of the reader role; if the callback takes long (kTakeoverMs), the
// other worker takes the role and goes on reading: keep-alives are still
// answered, and what arrives waits in a bounded queue, in order, behind the
// callback still running. Whichever worker then finds the queue empty
// delivers inline again. So callbacks always run on one of the connection's
// own two threads, one at a time, in arrival order, and replies keep their
// place behind the records before them. A full queue stops the reading
// (back-pressure down to the transport): nothing is lost.
//
// Close stops and joins both workers before it returns, except when it is
// called on one of the library's own threads (from a callback): then it
// stops the connection and leaves the join to ZRCloseAllConnect, so that no
// callback ever waits for another callback.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// After a standard header, which defines __GLIBCXX__.
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "ZarnReaderAPI.h"
#include "connect/FrameExtractor.h"
#include "connect/WakeUp.h"
#include "protocol/Frame.h"

namespace zarn {

using SteadyClock = std::chrono::steady_clock;

// What a thread ended by pthread_exit or pthread_cancel unwinds with. It
// must never be swallowed (a catch (...) that does not rethrow it aborts
// the process): every catch (...) of the library that may see one catches
// this first, puts its state right and rethrows. CPython ends a foreign
// thread that wants the interpreter at its shutdown this way, in the
// middle of the application's callback.
#if defined(__GLIBCXX__)
using ForcedUnwind = abi::__forced_unwind;
#else
struct ForcedUnwind {};  // no forced unwinding here: never thrown
#endif
// A forced unwind carries no exception object, so the reference a handler
// binds is null: the undefined-behaviour sanitizer's null check must stay
// out of the functions that catch it.
#if defined(__GNUC__)
#define ZARN_CATCHES_FORCED_UNWIND __attribute__((no_sanitize_undefined))
#else
#define ZARN_CATCHES_FORCED_UNWIND
#endif

class BaseConnect : public std::enable_shared_from_this<BaseConnect> {
public:
    // The most bytes one read hands to the core.
    static constexpr int kReadSize = FrameExtractor::kMaxRead;
    // Records and replies the queue holds while a slow callback runs,
    // counted and in bytes, before the reader waits (back-pressure).
    static constexpr size_t kQueueCapacity = 8192;
    static constexpr size_t kQueueBytes = 1 << 20;
    // How long a request waits for its reply.
    static constexpr int kReplyWaitMs = 1000;
    // How long nobody may read while a callback runs before the other
    // worker takes over the reading.
    static constexpr int kTakeoverMs = 100;
    // An incomplete frame holds back the bytes behind it (a tag's data may
    // hold a whole, forged frame). Once the link has been quiet this long,
    // the reply a waiting request expects is looked for among them and
    // taken, so stray bytes cost no reply.
    static constexpr int kHeldReplyAfterMs = 50;
    // Once it has been quiet this long, longer than the pauses a
    // retransmitting link puts into a frame (0.3 s, 1.2 s, ... up to 3 s),
    // the incomplete frame is given up and the frames behind it come out.
    static constexpr int kGiveUpAfterMs = 5000;
    // Write deadline of every transport: this much plus kWritePerByteMs
    // for each byte of the frame.
    static constexpr int kWriteTimeoutMs = ZR_WRITE_TIMEOUT_MS;
    static constexpr int kWritePerByteMs = ZR_WRITE_TIMEOUT_PER_BYTE_MS;
    // What a transport's ReadSome returns when the link is gone for good.
    static constexpr int kLinkEnded = -1;

    explicit BaseConnect(std::string connectString);
    virtual ~BaseConnect();

    BaseConnect(const BaseConnect&) = delete;
    BaseConnect& operator=(const BaseConnect&) = delete;

    // Brings the link up (OpenLink) and starts the two workers; false leaves
    // nothing open or running. Call once, on an object held by a shared_ptr.
    bool Open();
    bool IsConnected() const { return connected_.load(); }
    // Why the link ended (a ZR_LINK_REASON_* code); ZR_LINK_REASON_NONE
    // while it is up or after a plain Close.
    int LinkEndReason() const { return linkEndReason_.load(); }
    // ZR_LINK_UP; ZR_LINK_ENDED with *reason set (never NONE) when the link
    // ended on its own; ZR_LINK_NOT_OPEN once the application's Close has
    // begun: a caller that found the connection just before it was closed
    // must not take the application's own close for a lost reader.
    int LinkState(int32_t* reason) const;
    // Stops the connection. Waits until both workers have ended, unless the
    // caller is one of the library's own threads (see IsLibraryThread):
    // then the workers end on their own once their callback returns, and
    // JoinDeferredThreads collects them. Safe to call more than once.
    void Close();

    // Writes one frame whole within the write deadline; false when the link
    // is down or the write failed (a failed write ends the link). Writers
    // are serialized so frames never interleave.
    bool Send(const FramePtr& frame);

    // One request and its reply; callers on one connection take turns, so
    // that two of them never take or discard each other's replies. Sends
    // `request` and waits about one second (kReplyWaitMs) for its reply:
    // the first frame without the upload bit that carries the request's
    // message id (type and MID) and that begins at or after `notBefore`, the
    // stream position behind everything received before the request went
    // out. Other frames that come meanwhile (replies of another kind, a
    // matching reply from before the request) are passed over; they never
    // displace the answer once it has come. Returns ZR_OK with *reply set,
    // ZR_ERR_NOT_SENT (link down, write failed) or ZR_ERR_NO_REPLY; at once
    // once the link has ended.
    int Request(const FramePtr& request, FramePtr* reply);

    // The two halves of Request, for a caller that puts the request on the
    // link by other means (tests, the fuzzer) and holds LockRequests:
    // ExpectReply names the reply to keep (from now on, replies that come
    // while nobody expects one are dropped); WaitReply waits for it as
    // Request does and ends the expectation.
    std::unique_lock<std::mutex> LockRequests() { return std::unique_lock(requestMutex_); }
    void ExpectReply(msg::Id id, uint64_t notBefore);
    FramePtr WaitReply();

    // Set before Open; null drops the records undecoded.
    void SetCallBack(ZR_TAG_CALLBACK callback) { tagCallBack_ = callback; }
    const std::string& ConnectString() const { return connectString_; }

    // Bytes received so far (the stream position of the next byte).
    uint64_t ReceivedTotal() const { return receivedTotal_.load(); }
    // The mark of a request: the stream position behind every byte that
    // has arrived, whether read already or still waiting in the system's
    // queue (read or not, it was sent before the request). Never less than
    // ReceivedTotal().
    uint64_t ArrivedTotal();

    // The receive health of the connection, read without waiting: enough
    // for an application to notice a reader that has stopped sending.
    struct Health {
        uint64_t msSinceLastByte;  // since the open while no byte came
        uint64_t bytesReceived;
        uint64_t framesReceived;    // whole frames with a good CRC
        uint64_t reportsDelivered;  // records handed to the callback
        uint64_t reportsQueued;     // records waiting behind a running callback
    };
    Health ReceiveHealth() const;

    // True on a worker thread of any connection: a Close called there must
    // not wait for other workers.
    static bool IsLibraryThread();
    // Joins the workers of every connection closed on a library thread.
    // Must not be called on a library thread.
    static void JoinDeferredThreads();
    // Around fork() (the registry installs them): the list of workers
    // waiting to be joined stays consistent across the fork, and a child
    // sets the inherited entries aside untouched, since those threads exist
    // only in the parent (joining one there would abort).
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();

protected:
    // ---- The transport contract ----------------------------------------
    // A transport supplies exactly these five operations; the core does
    // everything else (threads, framing, replies, reports, deadlines,
    // closing). The wake-up (WakeHandle) belongs to the core: it is created
    // before OpenLink and signalled, for good, when the connection closes.
    //
    // OpenLink: parses ConnectString() and brings the link up. Runs on the
    //   opening caller's thread before any worker exists; no lock is held.
    //   May block, within its own bound (TCP: ZR_TCP_CONNECT_TIMEOUT_MS).
    //   False when the link could not be opened; the core then calls
    //   ReleaseLink.
    virtual bool OpenLink() = 0;

    // ReadSome: waits until bytes arrive, the wake-up is signalled or
    //   `timeoutMs` passes (-1: no limit), then reads what is there, at most
    //   `size` bytes, into `buffer`. Called only by the worker holding the
    //   reader role (one thread at a time; the role passes between threads
    //   under the core's lock), without any lock of the core held. Returns
    //   the count read (> 0), 0 when the wait ended with nothing (time-out,
    //   wake-up), or kLinkEnded with *reason set (a ZR_LINK_REASON_* code)
    //   when the link is gone for good.
    virtual int ReadSome(uint8_t* buffer, int size, int timeoutMs, int* reason) = 0;

    // WriteAll: writes `count` bytes whole, giving up at `deadline` (then
    //   false with *reason ZR_LINK_REASON_WRITE_TIMEOUT; other failures set
    //   their own reason). Called on any thread with the core's send lock
    //   held, so one writer at a time. Must return promptly once the
    //   wake-up is signalled or ShutdownLink has run.
    virtual bool WriteAll(const uint8_t* data, int count, SteadyClock::time_point deadline,
                          int* reason) = 0;

    // ShutdownLink: makes the link fail in both directions, so that a
    //   blocked ReadSome or WriteAll returns promptly; releases nothing.
    //   Any thread, under the core's link lock; never blocks.
    virtual void ShutdownLink() = 0;

    // ReleaseLink: closes what OpenLink opened. Called exactly once per
    //   Open (after a failed OpenLink, or by the last thread done with the
    //   link), under the core's send and link locks, when no other thread
    //   can be using the link. Must not block.
    virtual void ReleaseLink() = 0;

    // A transport declares the five operations with ZARN_TRANSPORT_OPERATIONS
    // in its class body (below this class).
    //
    // Two more, so that a request's mark counts what has arrived but is not
    // read yet (ArrivedTotal):
    //
    // Unread: how many bytes have arrived on the link that no ReadSome has
    //   taken yet (the socket's or the driver's input queue); 0 where the
    //   system cannot tell. Any thread, under the core's link lock while the
    //   link is not released, and under the arrival lock. Never blocks.
    virtual uint64_t Unread() { return 0; }

    // TakeArrived: ReadSome moves bytes off the link (the non-blocking read
    //   itself, or collecting a finished overlapped read) inside `take`,
    //   which returns how many it took; they leave Unread() and join the
    //   count in one step under the arrival lock, so a mark never counts a
    //   byte twice or misses one in transit. Returns what `take` returned.
    template <typename Take>
    auto TakeArrived(Take take) {
        std::lock_guard lock(arrivalMutex_);
        auto n = take();
        if (n > 0) arrivedTaken_ += static_cast<uint64_t>(n);
        return n;
    }

    WakeUp::Native WakeHandle() const { return wake_.Handle(); }
    // Sleeps `ms` unless the wake-up is signalled first (then false).
    bool PauseUnlessWoken(int ms) const { return !wake_.Wait(ms) && running_; }
    // ---- end of the transport contract ---------------------------------

private:
    struct Queued {
        bool reply;
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    enum class Routed { kKeptReader, kLostReader };

    void Worker(std::shared_ptr<std::atomic<bool>> done);
    void ReadAndRoute();
    Routed Route(const FrameExtractor::Frame& frame);
    // Decodes a report into record_; false when there is nothing to deliver.
    bool DecodeReport(const uint8_t* bytes, int length);
    void CallBack();
    void StoreResponse(FramePtr reply, uint64_t offset);
    void DeliverQueued(Queued& entry);
    void AnswerKeepAlive(const uint8_t* bytes, int length);
    // The link has gone (reader's side), or failed (writer's side).
    void EndLink(int reason);
    void FailLink(int reason);
    void ReleaseLinkOnce();
    void WorkerExited();
    // A worker is being ended from inside a callback (ForcedUnwind).
    void WorkerUnwound();

    const std::string connectString_;
    ZR_TAG_CALLBACK tagCallBack_ = nullptr;
    std::atomic<bool> running_{true};
    std::atomic<bool> connected_{false};
    std::atomic<bool> started_{false};
    std::atomic<int> linkEndReason_{ZR_LINK_REASON_NONE};
    std::atomic<uint64_t> receivedTotal_{0};
    // Receive health: written by the reader-role holder and the deliverer,
    // read by anyone.
    std::atomic<int64_t> lastByteAt_{0};  // steady-clock nanoseconds
    std::atomic<uint64_t> framesReceived_{0};
    std::atomic<uint64_t> reportsDelivered_{0};
    std::atomic<uint64_t> reportsQueued_{0};  // changed under mutex_

    WakeUp wake_;

    // Used by the reader-role holder only.
    FrameExtractor extractor_;
    std::unique_ptr<BaseFrame> scratch_;
    SteadyClock::time_point lastBytesAt_;
    // Received() when the held bytes were last searched for a reply, and at
    // the last fruitless GiveUp: neither is tried again before more bytes.
    uint64_t searchedAt_ = ~uint64_t{0};
    uint64_t gaveUpAt_ = ~uint64_t{0};
    // Hands the waiting request its reply from among the held bytes (a
    // copy). When the frame holding them back later turns out false, the
    // reply comes out again and is dropped: its request has its answer, and
    // every later request's mark lies behind it.
    void TakeHeldReply();

    // Used by the thread delivering (the deliverer role) only.
    ZR_TAG record_{};

    // Roles and the queue.
    std::mutex mutex_;
    std::condition_variable workerWake_;  // idle workers wait here
    std::condition_variable queueRoom_;   // the reader waits here when the queue is full
    bool readerHeld_ = false;
    bool delivererHeld_ = false;
    bool linkOpen_ = false;  // the reader role is only taken while the link is up
    int liveWorkers_ = 0;
    int untimedWaiters_ = 0;
    SteadyClock::time_point readerFreeSince_;
    SteadyClock::time_point lastDelivery_;
    std::deque<Queued> queue_;
    size_t queuedBytes_ = 0;

    // The reply the request in progress waits for (see Request).
    std::mutex responseMutex_;
    std::condition_variable responseArrived_;
    bool expecting_ = false;
    msg::Id expectedId_{};
    uint64_t expectedFrom_ = 0;
    FramePtr answer_;

    std::mutex arrivalMutex_;    // taking bytes off the link against a mark
    uint64_t arrivedTaken_ = 0;  // bytes taken off the link; guarded by arrivalMutex_

    std::mutex requestMutex_;  // one request at a time per connection
    std::mutex sendMutex_;     // one writer at a time on the link
    std::mutex linkMutex_;     // ShutdownLink against ReleaseLink
    bool released_ = true;     // guarded by linkMutex_ (and sendMutex_ for writes)
    std::mutex closeMutex_;

    std::thread workers_[2];
    std::shared_ptr<std::atomic<bool>> workerDone_[2];
};

// The transport contract's operations, as a transport's class declares
// them (see BaseConnect for what each must do).
#define ZARN_TRANSPORT_OPERATIONS                                                                \
    bool OpenLink() override;                                                                    \
    int ReadSome(uint8_t* buffer, int size, int timeoutMs, int* reason) override;                \
    bool WriteAll(const uint8_t* data, int count, SteadyClock::time_point deadline, int* reason) \
        override;                                                                                \
    void ShutdownLink() override;                                                                \
    void ReleaseLink() override

}  // namespace zarn
