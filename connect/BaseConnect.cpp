#include "connect/BaseConnect.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "protocol/Management.h"
#include "protocol/Reports.h"

namespace zarn {

namespace {

using std::chrono::milliseconds;

// After this long without a delivery the idle worker stops looking in on
// the reader and sleeps until it is woken: idle connections cost nothing.
constexpr auto kActiveWindow = std::chrono::seconds(1);
// While reports flow, how often the idle worker looks in on the reader. Each
// look costs a wake-up; a callback that has just started is found running
// long within this period plus kTakeoverMs.
constexpr auto kLookInPeriod = std::chrono::milliseconds(250);

// Set for good once a thread has been ended inside an application callback
// (a forced unwind): from then on no callback is made, on any connection.
// The one who ends threads that way is the application's runtime going
// away (CPython ends every foreign thread that wants the interpreter while
// it shuts down); a callback made after it has gone calls into freed state.
// Likewise once the process has begun to exit: its static objects (the
// application's, an interpreter's) are being torn down, and a connection
// still open would call back into them. Set by the exit handlers, which
// run on the thread that exits while the workers are still running.
std::atomic<bool> gCallbacksEnded{false};
struct CallbacksEndAtExit {
    ~CallbacksEndAtExit() { gCallbacksEnded.store(true); }
} gCallbacksEndAtExit;

thread_local bool tLibraryThread = false;
// The done flag of the worker running on this thread.
thread_local std::atomic<bool>* tWorkerDone = nullptr;

int64_t Nanos(SteadyClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Workers of connections closed on a library thread, waiting to be joined.
// Never destroyed: threads may still be ending when the process exits, and
// nothing may wait for them then.
struct Deferred {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};
struct DeferredThreads {
    std::mutex mutex;
    std::vector<Deferred> threads;
};
DeferredThreads& Deferreds() {
    alignas(DeferredThreads) static unsigned char storage[sizeof(DeferredThreads)];
    static DeferredThreads* deferred = new (storage) DeferredThreads;
    return *deferred;
}

}  // namespace

bool BaseConnect::IsLibraryThread() {
    return tLibraryThread;
}

void BaseConnect::JoinDeferredThreads() {
    DeferredThreads& d = Deferreds();
    for (;;) {
        std::vector<Deferred> batch;
        {
            std::lock_guard lock(d.mutex);
            // Swapped with an empty vector: no storage is kept once all
            // are joined (the library may be unloaded next).
            batch.swap(d.threads);
        }
        if (batch.empty()) return;
        for (Deferred& t : batch) t.thread.join();
    }
}

void BaseConnect::BeforeFork() {
    Deferreds().mutex.lock();
}

void BaseConnect::AfterForkInParent() {
    Deferreds().mutex.unlock();
}

void BaseConnect::AfterForkInChild() {
    DeferredThreads& d = Deferreds();
    // Never joined nor destroyed (destroying a joinable thread object
    // aborts): kept reachable for the life of the child.
    static auto* inherited = new std::vector<Deferred>;
    for (Deferred& t : d.threads) inherited->push_back(std::move(t));
    d.threads.clear();
    d.mutex.unlock();
}

BaseConnect::BaseConnect(std::string connectString)
    : connectString_(std::move(connectString)), scratch_(std::make_unique<BaseFrame>(nullptr, 0)) {}

BaseConnect::~BaseConnect() {
    // Reached on a worker when it held the last reference: it is ending.
    for (std::thread& t : workers_)
        if (t.joinable()) t.detach();
}

ZARN_CATCHES_FORCED_UNWIND bool BaseConnect::Open() {
    {
        std::lock_guard lock(linkMutex_);
        if (!released_ || started_) return false;  // opened once already
        if (!wake_.Create()) return false;
        released_ = false;
    }
    bool opened = false;
    try {
        opened = OpenLink();
    } catch (const ForcedUnwind&) {
        ReleaseLinkOnce();  // the opening thread is being ended: nothing stays open
        throw;
    } catch (...) {
        opened = false;
    }
    if (!opened) {
        ReleaseLinkOnce();
        return false;
    }
    lastBytesAt_ = SteadyClock::now();
    lastByteAt_.store(Nanos(lastBytesAt_));
    {
        std::lock_guard lock(mutex_);
        linkOpen_ = true;
        liveWorkers_ = 2;
    }
    connected_ = true;
    started_ = true;
    try {
        for (int i = 0; i < 2; ++i) {
            workerDone_[i] = std::make_shared<std::atomic<bool>>(false);
            // Each worker keeps the object alive until it has left its loop,
            // so a callback may drop the last outside reference.
            workers_[i] = std::thread(
                [self = shared_from_this(), done = workerDone_[i]] { self->Worker(done); });
        }
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            liveWorkers_ = 0;  // Close releases the link itself
        }
        Close();
        return false;
    }
    return true;
}

void BaseConnect::Close() {
    std::lock_guard closing(closeMutex_);
    running_ = false;
    connected_ = false;
    if (!started_.exchange(false)) return;
    {
        std::lock_guard lock(linkMutex_);
        if (!released_) {
            wake_.Signal();
            ShutdownLink();
        }
    }
    { std::lock_guard lock(mutex_); }
    workerWake_.notify_all();
    queueRoom_.notify_all();
    { std::lock_guard lock(responseMutex_); }
    responseArrived_.notify_all();

    if (IsLibraryThread()) {
        // A callback (of this or another connection) is closing: it must
        // not wait for a worker that may itself be waiting for it. The
        // workers end once their callback returns; ZRCloseAllConnect
        // joins them.
        DeferredThreads& d = Deferreds();
        std::lock_guard lock(d.mutex);
        std::erase_if(d.threads, [](Deferred& t) {
            if (!t.done->load()) return false;
            t.thread.join();  // already ended: returns at once
            return true;
        });
        for (int i = 0; i < 2; ++i)
            if (workers_[i].joinable())
                d.threads.push_back({std::move(workers_[i]), workerDone_[i]});
        return;
    }
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
    ReleaseLinkOnce();
}

void BaseConnect::Worker(std::shared_ptr<std::atomic<bool>> done) {
    tLibraryThread = true;
    tWorkerDone = done.get();
    std::unique_lock lock(mutex_);
    while (running_) {
        const auto now = SteadyClock::now();
        if (!queue_.empty() && !delivererHeld_) {
            Queued entry = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= entry.bytes.size();
            if (!entry.reply) reportsQueued_.store(reportsQueued_.load() - 1);
            delivererHeld_ = true;
            lastDelivery_ = now;
            lock.unlock();
            queueRoom_.notify_one();
            DeliverQueued(entry);
            lock.lock();
            delivererHeld_ = false;
            continue;
        }
        // Nobody reads: take over at once when no callback runs, or when
        // the one that runs has kept everyone from reading for too long.
        if (!readerHeld_ && linkOpen_ &&
            (!delivererHeld_ || now - readerFreeSince_ >= milliseconds(kTakeoverMs))) {
            readerHeld_ = true;
            lock.unlock();
            ReadAndRoute();
            lock.lock();
            continue;
        }
        if (linkOpen_ && !readerHeld_ && delivererHeld_) {
            workerWake_.wait_until(lock, readerFreeSince_ + milliseconds(kTakeoverMs));
        } else if (linkOpen_ && now - lastDelivery_ < kActiveWindow) {
            // Reports flow: look in on the reader now and then, since the
            // one delivering them does not wake this thread for each.
            workerWake_.wait_for(lock, kLookInPeriod);
        } else {
            ++untimedWaiters_;
            workerWake_.wait(lock);
            --untimedWaiters_;
        }
    }
    lock.unlock();
    WorkerExited();
    done->store(true);
}

void BaseConnect::WorkerUnwound() {
    // The thread holds the deliverer role (it runs a callback) and nothing
    // else: it gave the reader role up before the call. The other worker
    // takes both roles over; no callback is made any more (CallBack), so
    // it never ends inside one.
    {
        std::lock_guard lock(mutex_);
        delivererHeld_ = false;
    }
    workerWake_.notify_all();
    WorkerExited();
    if (tWorkerDone != nullptr) tWorkerDone->store(true);
}

void BaseConnect::WorkerExited() {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        last = --liveWorkers_ == 0;
    }
    // The last worker out is the last thread that can touch the link.
    if (last) ReleaseLinkOnce();
}

void BaseConnect::ReadAndRoute() {
    for (;;) {
        FrameExtractor::Frame frame;
        while (running_ && extractor_.Next(&frame)) {
            framesReceived_.store(framesReceived_.load() + 1, std::memory_order_relaxed);
            if (Route(frame) == Routed::kLostReader) return;  // another worker reads now
        }
        if (!running_) break;
        // An incomplete frame holds the bytes behind it back until more
        // bytes settle it. Only when nothing more arrives: after a short
        // quiet the waiting request's reply is looked for among them, after
        // a long one the incomplete frame is given up. Quiet means nothing
        // more is waiting to be read, not merely that this thread was slow
        // to look: each step is taken only when a read finds nothing.
        int timeoutMs = -1;
        bool search = false, giveUp = false;
        if (extractor_.Waiting()) {
            const auto since = SteadyClock::now() - lastBytesAt_;
            const auto due = [&](int ms, bool* now) {
                const auto left = milliseconds(ms) - since;
                *now = left <= milliseconds(0);
                const int wait =
                    *now ? 0 : static_cast<int>(std::chrono::ceil<milliseconds>(left).count());
                if (timeoutMs < 0 || wait < timeoutMs) timeoutMs = wait;
            };
            if (extractor_.Received() != searchedAt_) due(kHeldReplyAfterMs, &search);
            if (!search && extractor_.Received() != gaveUpAt_) due(kGiveUpAfterMs, &giveUp);
        }
        int room = 0;
        uint8_t* space = extractor_.Space(&room);
        int reason = ZR_LINK_REASON_NONE;
        const int n = ReadSome(space, room, timeoutMs, &reason);
        if (n == 0 && (search || giveUp) && running_ && connected_) {
            if (search) {
                searchedAt_ = extractor_.Received();
                TakeHeldReply();
            } else if (!extractor_.GiveUp()) {
                gaveUpAt_ = extractor_.Received();  // nothing whole behind it: wait for bytes
            }
            continue;
        }
        if (n > 0) {
            extractor_.Commit(n);
            receivedTotal_.store(extractor_.Received());
            lastBytesAt_ = SteadyClock::now();
            lastByteAt_.store(Nanos(lastBytesAt_), std::memory_order_relaxed);
        } else if (n == kLinkEnded) {
            EndLink(reason);
            break;
        } else if (running_ && !connected_) {
            EndLink(ZR_LINK_REASON_ERROR);  // a writer found the link failed
            break;
        }
    }
    std::lock_guard lock(mutex_);
    readerHeld_ = false;
    readerFreeSince_ = SteadyClock::now();
}

void BaseConnect::TakeHeldReply() {
    msg::Id id{};
    uint64_t from = 0;
    {
        std::lock_guard lock(responseMutex_);
        if (!expecting_ || answer_) return;
        id = expectedId_;
        from = expectedFrom_;
    }
    // Anywhere in the held bytes, not only the first frame there: reports
    // may sit between the incomplete frame and the reply.
    FrameExtractor::Frame reply;
    const bool found = extractor_.FindHeld(
        [&](const FrameExtractor::Frame& f) {
            if (f.offset < from) return false;
            scratch_->Assign(f.bytes, f.length);
            return !scratch_->IsUpload() && scratch_->GetId() == id;
        },
        &reply);
    if (found) Route(reply);  // a copy, in its place behind any records already queued
}

BaseConnect::Routed BaseConnect::Route(const FrameExtractor::Frame& frame) {
    scratch_->Assign(frame.bytes, frame.length);
    const bool reply = !scratch_->IsUpload();
    if (!reply) {
        if (scratch_->IsKeepAlive()) {
            // Answered at once, ahead of anything still queued.
            AnswerKeepAlive(frame.bytes, frame.length);
            return Routed::kKeptReader;
        }
        const bool report =
            scratch_->IsEpcReport() || scratch_->Is6BReport() || scratch_->IsReadEnd();
        // Any other upload frame is ignored; with no callback there is
        // nobody to hand a record to.
        if (!report || tagCallBack_ == nullptr) return Routed::kKeptReader;
    }

    std::unique_lock lock(mutex_);
    if (queue_.empty() && !delivererHeld_) {
        // Nothing is ahead of this frame: deliver it here and now.
        if (reply) {
            lock.unlock();
            StoreResponse(std::make_shared<BaseFrame>(frame.bytes, frame.length), frame.offset);
            return Routed::kKeptReader;
        }
        delivererHeld_ = true;
        lock.unlock();
        const bool deliver = DecodeReport(frame.bytes, frame.length);
        lock.lock();
        // The callback may take long: let the other worker read meanwhile.
        readerHeld_ = false;
        readerFreeSince_ = lastDelivery_ = SteadyClock::now();
        if (untimedWaiters_ > 0) workerWake_.notify_one();
        lock.unlock();
        if (deliver) CallBack();
        lock.lock();
        delivererHeld_ = false;
        if (readerHeld_) return Routed::kLostReader;
        readerHeld_ = true;
        return Routed::kKeptReader;
    }

    // A callback is running or records are waiting: queue behind them.
    queueRoom_.wait(lock, [&] {
        return !running_ || (queue_.size() < kQueueCapacity &&
                             queuedBytes_ + static_cast<size_t>(frame.length) <= kQueueBytes);
    });
    if (!running_) return Routed::kKeptReader;
    queue_.push_back(
        {reply, frame.offset, std::vector<uint8_t>(frame.bytes, frame.bytes + frame.length)});
    queuedBytes_ += static_cast<size_t>(frame.length);
    if (!reply) reportsQueued_.store(reportsQueued_.load() + 1);
    if (!delivererHeld_) workerWake_.notify_one();
    return Routed::kKeptReader;
}

bool BaseConnect::DecodeReport(const uint8_t* bytes, int length) {
    std::memset(&record_, 0, sizeof record_);
    BaseFrame::Kind kind = BaseFrame::KindOf(bytes, length);
    if (kind == BaseFrame::Kind::kEpcReport)
        DecodeEpcReport(bytes, length, connectString_, &record_);
    else if (kind == BaseFrame::Kind::k6BReport)
        Decode6BReport(bytes, length, connectString_, &record_);
    else if (kind == BaseFrame::Kind::kReadEnd)
        DecodeReadEnd(connectString_, &record_);
    else
        return false;
    return true;
}

ZARN_CATCHES_FORCED_UNWIND void BaseConnect::CallBack() {
    ZR_TAG_CALLBACK callback = tagCallBack_;
    if (callback == nullptr || gCallbacksEnded.load()) return;
    reportsDelivered_.store(reportsDelivered_.load() + 1, std::memory_order_relaxed);
    try {
        callback(&record_);
    } catch (const ForcedUnwind&) {
        // The application ends this thread (pthread_exit, pthread_cancel, an
        // interpreter shutting down): it must end, and the connection must
        // go on without it and without calling back. Set before the
        // deliverer role is given up, so the other worker never calls
        // back after this one.
        gCallbacksEnded.store(true);
        WorkerUnwound();
        throw;
    } catch (...) {
        // An exception from the application's callback must not end the
        // connection's thread (and the process with it).
    }
}

void BaseConnect::DeliverQueued(Queued& entry) {
    const uint8_t* bytes = entry.bytes.data();
    const int length = static_cast<int>(entry.bytes.size());
    if (entry.reply)
        StoreResponse(std::make_shared<BaseFrame>(bytes, length), entry.offset);
    else if (DecodeReport(bytes, length))
        CallBack();
}

void BaseConnect::StoreResponse(FramePtr reply, uint64_t offset) {
    {
        std::lock_guard lock(responseMutex_);
        // Only the first reply that answers the waiting request is kept;
        // anything else (no request waits, another kind of reply, one that
        // began before the request went out, a second answer) is dropped,
        // and none of it can displace the answer.
        if (!expecting_ || answer_ || reply->GetId() != expectedId_ || offset < expectedFrom_)
            return;
        answer_ = std::move(reply);
    }
    responseArrived_.notify_all();
}

int BaseConnect::LinkState(int32_t* reason) const {
    if (connected_) return ZR_LINK_UP;
    // A link that ends on its own has its reason set before it reads as
    // down; one that reads as down without a reason is being closed.
    const int why = linkEndReason_.load();
    if (why == ZR_LINK_REASON_NONE) return ZR_LINK_NOT_OPEN;
    if (reason) *reason = why;
    return ZR_LINK_ENDED;
}

BaseConnect::Health BaseConnect::ReceiveHealth() const {
    const int64_t since = std::max<int64_t>(Nanos(SteadyClock::now()) - lastByteAt_.load(), 0);
    return {static_cast<uint64_t>(since / 1000000), receivedTotal_.load(), framesReceived_.load(),
            reportsDelivered_.load(), reportsQueued_.load()};
}

void BaseConnect::AnswerKeepAlive(const uint8_t* bytes, int length) {
    // The answer echoes the first four data bytes.
    if (length >= BaseFrame::kOverhead + 4 && ((bytes[3] << 8) | bytes[4]) >= 4)
        Send(std::make_shared<Frame_0001_12>(bytes + 5));
}

bool BaseConnect::Send(const FramePtr& frame) {
    if (!frame || !frame->Fits() || !connected_) return false;
    const uint8_t* bytes = nullptr;
    const int length = frame->GetFrame(&bytes);
    if (length <= 0) return false;
    std::lock_guard lock(sendMutex_);
    // Closed, or the link ended, while this caller waited its turn.
    if (!connected_ || released_) return false;
    const auto deadline =
        SteadyClock::now() + milliseconds(kWriteTimeoutMs + kWritePerByteMs * length);
    int reason = ZR_LINK_REASON_ERROR;
    if (WriteAll(bytes, length, deadline, &reason)) return true;
    FailLink(reason);
    return false;
}

void BaseConnect::EndLink(int reason) {
    int none = ZR_LINK_REASON_NONE;
    // Never NONE: a link down without a reason reads as closed.
    if (reason == ZR_LINK_REASON_NONE) reason = ZR_LINK_REASON_ERROR;
    if (running_) linkEndReason_.compare_exchange_strong(none, reason);
    connected_ = false;
    {
        std::lock_guard lock(mutex_);
        linkOpen_ = false;
    }
    { std::lock_guard lock(responseMutex_); }
    responseArrived_.notify_all();
    {
        // A writer still waiting on the link returns at once.
        std::lock_guard lock(linkMutex_);
        if (!released_) ShutdownLink();
    }
    // The reader owns the link: with the link gone it closes it now rather
    // than leaving it half-open until the application closes.
    ReleaseLinkOnce();
}

void BaseConnect::FailLink(int reason) {
    // A write that failed or missed its deadline: the link is taken as
    // failed, as on a hang-up.
    int none = ZR_LINK_REASON_NONE;
    // Never NONE: a link down without a reason reads as closed.
    if (reason == ZR_LINK_REASON_NONE) reason = ZR_LINK_REASON_ERROR;
    if (running_) linkEndReason_.compare_exchange_strong(none, reason);
    connected_ = false;
    {
        // Wakes the reader too, which then ends the link and releases it.
        std::lock_guard lock(linkMutex_);
        if (!released_) {
            wake_.Signal();
            ShutdownLink();
        }
    }
    { std::lock_guard lock(responseMutex_); }
    responseArrived_.notify_all();
}

void BaseConnect::ReleaseLinkOnce() {
    // No writer holds the link once the send lock is ours.
    std::lock_guard sending(sendMutex_);
    std::lock_guard lock(linkMutex_);
    if (released_) return;
    released_ = true;
    ReleaseLink();
    wake_.Release();
}

uint64_t BaseConnect::ArrivedTotal() {
    std::lock_guard link(linkMutex_);
    std::lock_guard lock(arrivalMutex_);
    return std::max(arrivedTaken_ + (released_ ? 0 : Unread()), ReceivedTotal());
}

void BaseConnect::ExpectReply(msg::Id id, uint64_t notBefore) {
    std::lock_guard lock(responseMutex_);
    expecting_ = true;
    expectedId_ = id;
    expectedFrom_ = notBefore;
    answer_.reset();
}

FramePtr BaseConnect::WaitReply() {
    const auto deadline = SteadyClock::now() + milliseconds(kReplyWaitMs);
    std::unique_lock lock(responseMutex_);
    responseArrived_.wait_until(lock, deadline,
                                [&] { return answer_ || !running_ || !connected_; });
    expecting_ = false;
    return std::move(answer_);
}

int BaseConnect::Request(const FramePtr& request, FramePtr* reply) {
    reply->reset();
    if (!request || !request->Fits()) return ZR_ERR_NOT_SENT;
    std::lock_guard serial(requestMutex_);
    // Replies that arrived before the request went out, whether read or
    // still held back in the system's queue (a slow callback stopped the
    // reading), are not its answer.
    ExpectReply(request->GetId(), ArrivedTotal());
    if (!Send(request)) {
        std::lock_guard lock(responseMutex_);
        expecting_ = false;
        return ZR_ERR_NOT_SENT;
    }
    *reply = WaitReply();
    return *reply ? ZR_OK : ZR_ERR_NO_REPLY;
}

}  // namespace zarn
