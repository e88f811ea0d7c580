// TagReport: the copy of one ZR_TAG that travels from the library's
// callback thread to the GUI thread (the core's record), and the bridge it
// travels on.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QVector>
#include <mutex>

#include "ZarnReaderAPI.h"
#include "demo/core/TagTable.h"

using TagReport = zarn::demo::TagRecord;
Q_DECLARE_METATYPE(TagReport)

// Process-wide hand-over of the reports from the library's callback thread
// to the GUI thread. TagCallback copies the record and Post()s it; the first
// report of a batch emits ReportsPending, which receivers connect with
// Qt::QueuedConnection, so a queued event reaches the GUI thread and the
// receiver takes everything gathered meanwhile in arrival order. One event
// per batch instead of one per report keeps a flood of reports from holding
// the event loop. The bridge lives as long as the process (a callback may
// still run after the main dialog has gone).
class TagReportBridge : public QObject {
    Q_OBJECT
public:
    static TagReportBridge& Instance();

    void Post(TagReport report);   // any thread
    QVector<TagReport> TakeAll();  // the receiver's thread
    void Clear();

signals:
    void ReportsPending();

private:
    TagReportBridge() = default;

    std::mutex m_mutex;
    QVector<TagReport> m_queue;
    bool m_signalled = false;  // ReportsPending emitted, not yet taken
};

// The tag callback handed to the three open calls.
int32_t ZR_CALL TagCallback(ZR_TAG* tag);
