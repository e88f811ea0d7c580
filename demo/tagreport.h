// TagReport: the copy of one ZR_TAG that travels from the library's
// callback thread to the GUI thread, and the bridge it travels on.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>
#include <mutex>

#include "ZarnReaderAPI.h"

struct TagReport {
    int nType = 0;  // ZR_TAG.tagType; -1 marks the end of a read
    QString strConnect;
    QString strEPC;
    QString strTID;
    QString strUser;
    QString strPWD;
    QString strTime;  // the reader's time stamp
    int nAntenna = 0;
    int nRssi = 0;  // report parameter 0x01: the signal strength on readers that send it
};
Q_DECLARE_METATYPE(TagReport)

// Copies the fields the demo shows; a field whose length is 0 or negative
// stays empty, and no copy runs past its field.
TagReport CopyTagReport(const ZR_TAG& tag);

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
