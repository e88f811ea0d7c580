// The tag records on their way from the library's callback thread to the
// dialog's thread, without any window system.
//
// The callback pushes a copy of each record; only the first push after the
// dialog last took the queue asks for a notification, so a burst of reads
// costs one window message however long it is, and the window system's own
// message queue (which refuses posts past its limit) never fills with
// records. The dialog takes everything queued at once, in arrival order.
//
// Memory is bounded: at `capacity` records the pushing thread waits for the
// dialog to take them. That holds the library's callback, which queues
// behind it within its own bound and then stops reading from the reader:
// the reads slow down, none is lost. While the dialog's thread itself waits
// for the library (closing a connection waits for a running callback, a
// stop for its reply behind the reports), it lifts the bound so that the
// callback can finish; after Close() the dialog has gone and what is pushed
// is refused.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "demo/core/TagTable.h"

namespace zarn::demo {

class ReportQueue {
public:
    enum class Pushed {
        Notify,   // queued, and the consumer must be told (first since it last took)
        Queued,   // queued; a notification is already on its way
        Refused,  // the queue is closed: nobody will take the record
    };

    explicit ReportQueue(size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

    // Producer: queues `record`, waiting while the queue is full and the
    // bound is not lifted.
    Pushed Push(TagRecord record);
    // Consumer: everything queued, oldest first; the next push notifies.
    std::deque<TagRecord> TakeAll();
    // The notification asked for could not be delivered: the next push asks
    // again (the consumer's timer takes the queue meanwhile).
    void NotifyFailed();
    // While lifted, pushes never wait (the consumer is waiting for the
    // producer and cannot take).
    void LiftBound(bool lifted);
    // The consumer has gone: waiting pushes return and later ones are refused.
    void Close();
    // Opens the queue again, empty.
    void Reopen();

    size_t Size() const;
    // How many pushes found the queue full and waited (shown, so that a
    // slowed read is never a silent one).
    uint64_t FullWaits() const;

private:
    const size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<TagRecord> m_records;
    bool m_notified = false;
    bool m_lifted = false;
    bool m_closed = false;
    uint64_t m_fullWaits = 0;
};

}  // namespace zarn::demo
