#include "demo/core/ReportQueue.h"

#include <utility>

namespace zarn::demo {

ReportQueue::Pushed ReportQueue::Push(TagRecord record) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_closed && !m_lifted && m_records.size() >= m_capacity) {
        ++m_fullWaits;
        m_room.wait(lock, [this] { return m_closed || m_lifted || m_records.size() < m_capacity; });
    }
    if (m_closed) return Pushed::Refused;
    m_records.push_back(std::move(record));
    if (m_notified) return Pushed::Queued;
    m_notified = true;
    return Pushed::Notify;
}

std::deque<TagRecord> ReportQueue::TakeAll() {
    std::deque<TagRecord> taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        taken.swap(m_records);
        m_notified = false;
    }
    m_room.notify_all();
    return taken;
}

void ReportQueue::NotifyFailed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notified = false;
}

void ReportQueue::LiftBound(bool lifted) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lifted = lifted;
    }
    m_room.notify_all();
}

void ReportQueue::Close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_records.clear();
        m_notified = false;
    }
    m_room.notify_all();
}

void ReportQueue::Reopen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = false;
    m_records.clear();
    m_notified = false;
}

size_t ReportQueue::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.size();
}

uint64_t ReportQueue::FullWaits() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fullWaits;
}

}  // namespace zarn::demo
