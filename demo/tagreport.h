// TagReport: the copy of one ZR_TAG that travels from the library's
// callback thread to the GUI thread (Part 4.1), and the bridge it travels on.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include "ZarnReaderAPI.h"

struct TagReport {
    int nType = 0;  // ZR_TAG.tagType; -1 marks the end of a read
    QString strConnect;
    QString strEPC;
    QString strTID;
    QString strUser;
    QString strPWD;
    QString strTime;
};
Q_DECLARE_METATYPE(TagReport)

// Copies the fields the demo shows; a field whose length is 0 or negative
// stays empty, and no copy runs past its field.
TagReport CopyTagReport(const ZR_TAG& tag);

// Process-wide sender of the reports. TagCallback emits ReportArrived on the
// library's callback thread; receivers connect with Qt::QueuedConnection, so
// each report is posted to the GUI thread as a queued event and handled
// there in the order it was emitted. The bridge lives as long as the process
// (a callback may still run after the main dialog has gone).
class TagReportBridge : public QObject {
    Q_OBJECT
public:
    static TagReportBridge& Instance();

signals:
    void ReportArrived(const TagReport& report);

private:
    TagReportBridge() = default;
};

// The tag callback handed to the three open calls.
int32_t ZR_CALL TagCallback(ZR_TAG* tag);
