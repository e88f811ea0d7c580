#include "connect/BaseConnect.h"

#include <chrono>
#include <cstring>

#include "protocol/management.h"
#include "protocol/reports.h"

namespace zarn {

namespace {
// Frames moved out of the ring per lock hold: enough to amortise the lock,
// small enough that the receive thread is never held off for long.
constexpr size_t kStageBytes = 64 * 1024;
constexpr size_t kStageFrames = 512;
}  // namespace

BaseConnect::BaseConnect(std::string connectString)
    : connectString_(std::move(connectString)),
      ring_(new uint8_t[kRingSize]()),
      scratch_(std::make_unique<BaseFrame>(nullptr, 0)) {
    stage_.reserve(kStageBytes + BaseFrame::kMaxReceivedLength);
    staged_.reserve(kStageFrames);
    posted_.reserve(kStageFrames);
}

BaseConnect::~BaseConnect() {
    // Transports call Close in their destructors; this is the last guard
    // against a thread outliving the object.
    if (receiveThread_.joinable()) receiveThread_.detach();
    if (parseThread_.joinable()) parseThread_.detach();
    if (callBackThread_.joinable()) callBackThread_.detach();
}

void BaseConnect::StartThreads() {
    connected_ = true;
    started_ = true;
    receiveThread_ = std::thread([this] {
        ReceiveLoop();
        LinkEnded(ZR_LINK_REASON_PEER_CLOSED);
    });
    parseThread_ = std::thread([this] { ParseLoop(); });
    // The callback thread may run the code that closes this connection; it
    // keeps the object alive until it has left the loop.
    callBackThread_ = std::thread([self = shared_from_this()] { self->CallBackLoop(); });
}

void BaseConnect::WakeAll() {
    { std::lock_guard lock(ringMutex_); }
    dataArrived_.notify_all();
    roomFreed_.notify_all();
    { std::lock_guard lock(queueMutex_); }
    queueNotEmpty_.notify_all();
    queueNotFull_.notify_all();
    { std::lock_guard lock(responseMutex_); }
    responseArrived_.notify_all();
}

void BaseConnect::Close() {
    std::lock_guard closing(closeMutex_);
    running_ = false;
    connected_ = false;
    if (!started_.exchange(false)) return;
    ShutdownLink();
    WakeAll();
    const auto self = std::this_thread::get_id();
    for (std::thread* t : {&receiveThread_, &parseThread_, &callBackThread_}) {
        if (!t->joinable()) continue;
        if (t->get_id() == self)
            t->detach();  // a callback closing its own connection
        else
            t->join();
    }
    // A caller may still be inside Send with the descriptor in hand; the
    // link is released only once no writer holds it, so a write can never
    // land on a descriptor number the system has since handed to another
    // connection.
    std::lock_guard sending(sendMutex_);
    ReleaseLink();
}

void BaseConnect::LinkEnded(int reason) {
    // The peer hung up or the link failed: later requests fail at once
    // instead of waiting for a reply that cannot come.
    int none = ZR_LINK_REASON_NONE;
    if (connected_) linkEndReason_.compare_exchange_strong(none, reason);
    connected_ = false;
    std::lock_guard lock(responseMutex_);
    responseArrived_.notify_all();
}

bool BaseConnect::Send(const FramePtr& frame) {
    if (!frame || !frame->Fits() || !connected_) return false;
    const uint8_t* bytes = nullptr;
    int length = frame->GetFrame(&bytes);
    if (length <= 0) return false;
    std::lock_guard lock(sendMutex_);
    if (!connected_) return false;  // closed while this caller waited its turn
    return WriteBytes(bytes, length);
}

uint64_t BaseConnect::ReceivedTotal() {
    std::lock_guard lock(ringMutex_);
    return receivedTotal_;
}

FramePtr BaseConnect::WaitResponse(const std::string& name, uint64_t notBefore) {
    int type = 0;
    uint8_t mid = 0;
    if (!ExpectedReply(name, &type, &mid)) return nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    std::unique_lock lock(responseMutex_);
    for (;;) {
        if (response_) {
            FramePtr reply = std::move(response_);
            response_.reset();
            if (reply->GetType() == type && reply->GetMid() == mid && responseOffset_ >= notBefore)
                return reply;
            // Another kind of reply, or one left over from before the
            // request: discarded.
        }
        if (!running_ || !connected_) return nullptr;
        if (responseArrived_.wait_until(lock, deadline) == std::cv_status::timeout && !response_)
            return nullptr;
    }
}

bool BaseConnect::DeliverReceived(const uint8_t* bytes, int count) {
    if (count <= 0) return running_;
    std::unique_lock lock(ringMutex_);
    while (ringCount_ + count > kRingSize) {
        if (!running_) return false;
        receiverWaiting_ = true;
        roomFreed_.wait(lock);
        receiverWaiting_ = false;
    }
    AppendReceived(count, bytes);
    if (parserWaiting_ && ringCount_ >= parserNeeds_) dataArrived_.notify_one();
    return running_;
}

void BaseConnect::AppendReceived(int count, const uint8_t* bytes) {
    if (count <= 0 || kRingSize - ringCount_ < count) return;
    int first = std::min(count, kRingSize - ringWritePos_);
    std::memcpy(ring_.get() + ringWritePos_, bytes, static_cast<size_t>(first));
    std::memcpy(ring_.get(), bytes + first, static_cast<size_t>(count - first));
    ringWritePos_ = (ringWritePos_ + count) % kRingSize;
    ringCount_ += count;
    receivedTotal_ += static_cast<uint64_t>(count);
}

int BaseConnect::ExtractFrames() {
    auto at = [this](int i) { return ring_[(ringReadPos_ + i) % kRingSize]; };
    auto consume = [this](int n) {
        ringReadPos_ = (ringReadPos_ + n) % kRingSize;
        ringCount_ -= n;
        consumedTotal_ += static_cast<uint64_t>(n);
    };
    while (staged_.size() < kStageFrames && stage_.size() < kStageBytes) {
        if (ringCount_ < 1) return 1;
        if (at(0) != BaseFrame::kHeader) {
            consume(1);  // noise: resynchronise byte by byte
            continue;
        }
        if (ringCount_ < 5) return 5;
        int dataLength = (at(3) << 8) | at(4);
        if (dataLength > BaseFrame::kMaxReceivedData) {
            consume(1);  // this 0xAA does not start a frame
            continue;
        }
        int size = dataLength + BaseFrame::kOverhead;
        // A frame is taken as soon as it is whole, a 7-byte one included.
        if (ringCount_ < size) return size;
        size_t begin = stage_.size();
        stage_.resize(begin + static_cast<size_t>(size));
        int first = std::min(size, kRingSize - ringReadPos_);
        std::memcpy(stage_.data() + begin, ring_.get() + ringReadPos_, static_cast<size_t>(first));
        std::memcpy(stage_.data() + begin + first, ring_.get(), static_cast<size_t>(size - first));
        staged_.push_back({static_cast<int>(begin), size, consumedTotal_});
        consume(size);
    }
    return 1;
}

void BaseConnect::ParseLoop() {
    std::unique_lock lock(ringMutex_);
    while (running_) {
        stage_.clear();
        staged_.clear();
        int needs = ExtractFrames();
        // Skipped noise frees room as well as whole frames do.
        if (receiverWaiting_) roomFreed_.notify_one();
        if (staged_.empty()) {
            parserNeeds_ = needs;
            parserWaiting_ = true;
            dataArrived_.wait(lock, [&] { return !running_ || ringCount_ >= parserNeeds_; });
            parserWaiting_ = false;
            continue;
        }
        lock.unlock();
        for (const Staged& s : staged_) Route(stage_.data() + s.begin, s.length, s.offset);
        FlushPosted();
        lock.lock();
    }
}

void BaseConnect::Route(const uint8_t* bytes, int length, uint64_t offset) {
    scratch_->Assign(bytes, length);
    if (!scratch_->CheckCrc()) return;  // dropped whole, silently
    if (scratch_->IsUpload()) {
        DispatchUpload(*scratch_);
        return;
    }
    CallBackModel entry;
    entry.kind = CallBackModel::kReply;
    entry.frame = std::make_shared<BaseFrame>(bytes, length);
    entry.offset = offset;
    PostCallBack(std::move(entry));
}

void BaseConnect::DispatchUpload(const BaseFrame& frame) {
    const uint8_t* bytes = frame.Bytes();
    const int length = frame.Length();
    if (frame.IsEpcReport() || frame.Is6BReport() || frame.IsReadEnd()) {
        // Nobody to hand the record to: decoding it would be wasted work.
        if (tagCallBack_ == nullptr) return;
        auto tag = std::make_shared<ZR_TAG>();
        if (frame.IsEpcReport())
            DecodeEpcReport(bytes, length, connectString_, tag.get());
        else if (frame.Is6BReport())
            Decode6BReport(bytes, length, connectString_, tag.get());
        else
            DecodeReadEnd(connectString_, tag.get());
        CallBackModel entry;
        entry.kind = CallBackModel::kTag;
        entry.tag = std::move(tag);
        PostCallBack(std::move(entry));
        return;
    }
    if (frame.IsKeepAlive()) {
        // Answered at once, ahead of anything still queued.
        if (frame.GetDataLength() >= 4 && length >= 11)
            Send(std::make_shared<Frame_0001_12>(bytes + 5));
        return;
    }
    // Any other upload frame is ignored.
}

void BaseConnect::PostCallBack(CallBackModel entry) { posted_.push_back(std::move(entry)); }

void BaseConnect::FlushPosted() {
    if (posted_.empty()) return;
    std::unique_lock lock(queueMutex_);
    for (CallBackModel& entry : posted_) {
        if (entry.kind == CallBackModel::kReply && callBackQueue_.empty() && !callBackBusy_) {
            // Nothing is queued ahead of this reply and the callback thread
            // is idle, so handing it over here keeps the arrival order and
            // saves the waiting caller a thread hand-off.
            lock.unlock();
            StoreResponse(entry);
            lock.lock();
            continue;
        }
        while (callBackQueue_.size() >= kQueueCapacity && running_) {
            queueNotEmpty_.notify_one();
            queueNotFull_.wait(lock);
        }
        if (!running_) break;
        callBackQueue_.push_back(std::move(entry));
    }
    posted_.clear();
    if (!callBackQueue_.empty()) queueNotEmpty_.notify_one();
}

void BaseConnect::CallBackLoop() {
    std::deque<CallBackModel> batch;
    std::unique_lock lock(queueMutex_);
    while (running_) {
        if (callBackQueue_.empty()) {
            callBackBusy_ = false;
            queueNotEmpty_.wait(lock, [&] { return !running_ || !callBackQueue_.empty(); });
            continue;
        }
        callBackBusy_ = true;
        batch.swap(callBackQueue_);
        lock.unlock();
        queueNotFull_.notify_one();
        while (!batch.empty() && running_) {
            RunCallBack(batch.front());
            batch.pop_front();
        }
        batch.clear();
        lock.lock();
    }
}

void BaseConnect::RunCallBack(CallBackModel& entry) {
    if (entry.kind == CallBackModel::kTag) {
        ZR_TAG_CALLBACK callback = tagCallBack_;
        if (callback != nullptr && entry.tag) callback(entry.tag.get());
        return;
    }
    StoreResponse(entry);
}

void BaseConnect::StoreResponse(CallBackModel& entry) {
    {
        std::lock_guard lock(responseMutex_);
        response_ = std::move(entry.frame);
        responseOffset_ = entry.offset;
    }
    responseArrived_.notify_all();
}

}  // namespace zarn
