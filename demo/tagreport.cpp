#include "demo/tagreport.h"

#include <algorithm>
#include <cstring>

namespace {

QString Field(const char* text, int32_t length, size_t capacity) {
    if (length <= 0) return {};
    size_t n = std::min(static_cast<size_t>(length), capacity);
    // The library terminates every field; stop at a terminator all the same.
    n = strnlen(text, n);
    return QString::fromLatin1(text, static_cast<qsizetype>(n));
}

}  // namespace

TagReport CopyTagReport(const ZR_TAG& tag) {
    TagReport r;
    r.nType = tag.tagType;
    r.strConnect = Field(tag.connectString, tag.connectStringLen, sizeof tag.connectString);
    r.strEPC = Field(tag.epc, tag.epcLen, sizeof tag.epc);
    r.strTID = Field(tag.tid, tag.tidLen, sizeof tag.tid);
    r.strUser = Field(tag.userData, tag.userDataLen, sizeof tag.userData);
    r.strPWD = Field(tag.reservedData, tag.reservedDataLen, sizeof tag.reservedData);
    r.strTime = Field(tag.time, tag.timeLen, sizeof tag.time);
    r.nAntenna = tag.antenna;
    r.nRssi = tag.param1;
    return r;
}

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
    TagReportBridge::Instance().Post(CopyTagReport(*tag));
    return 1;
}
