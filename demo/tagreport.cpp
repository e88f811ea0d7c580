#include "demo/tagreport.h"

TagReportBridge& TagReportBridge::Instance() {
    // Created on first use (by the main dialog, on the GUI thread) and never
    // destroyed: library threads may still call TagCallback at exit.
    static TagReportBridge* bridge = [] {
        qRegisterMetaType<TagReport>("TagReport");
        return new TagReportBridge;
    }();
    return *bridge;
}

void TagReportBridge::Post(TagReport report) {
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(report));
        notify = !m_signalled;
        m_signalled = true;
    }
    if (notify) emit ReportsPending();
}

QVector<TagReport> TagReportBridge::TakeAll() {
    QVector<TagReport> taken;
    std::lock_guard<std::mutex> lock(m_mutex);
    taken.swap(m_queue);
    m_signalled = false;
    return taken;
}

void TagReportBridge::Clear() {
    TakeAll();
}

int32_t ZR_CALL TagCallback(ZR_TAG* tag) {
    if (tag == nullptr) return 0;
    // Runs on the library's callback thread: copy, post, touch nothing else.
    TagReportBridge::Instance().Post(zarn::demo::CopyTagRecord(*tag));
    return 1;
}
