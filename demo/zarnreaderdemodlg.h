// CZarnReaderDemoDlg, the main dialog: connect, read once or continuously on up
// to 24 antennas, watch the tags accumulate, stop, query the reader, and open
// the configuration, custom read and write dialogs.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <QVector>
#include <cstdint>
#include <memory>

#include "tagreport.h"

class DemoHost;
class QAction;
class QCheckBox;
class QMenu;
class TagListModel;

namespace Ui {
class ZarnReaderDemoDlg;
}

// Process-wide values, used on the GUI thread only.
extern QString g_strConnect;   // connection string of the last Connect
extern uint32_t g_nTagCount;   // tag reports handled since the last reset
extern uint32_t g_dwStartTick; // tick count when the continuous read started

class ZarnReaderDemoDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kAntennas = 24;
    // How the reports are gathered before the list shows them.
    static constexpr int kFlushIntervalMs = 50;
    // The longest the GUI thread spends applying reports in one go.
    static constexpr int kApplyBudgetMs = 20;

    enum Transport { kTcp = 0, kSerial = 1, kUsb = 2 };

    explicit ZarnReaderDemoDlg(QWidget* parent = nullptr);
    ~ZarnReaderDemoDlg() override;

    // Message boxes, modal dialogs, file choice and clock go through the
    // host (DemoHost::Default() unless set); it must outlive the dialog.
    void SetHost(DemoHost* host);
    DemoHost& Host() const { return *m_host; }

    // Puts a connection string into the combo box (first and selected when
    // `first`), opened with the given transport when chosen.
    void AddConnectString(const QString& text, Transport transport, bool first);

    TagListModel& TagModel() const { return *m_model; }

    // The dialog's events (public so that tests and the program's
    // automation can drive them as a click would).
    void OnConnect();
    void OnDisconnect();
    void OnReadEPC();
    void OnReadTID();
    void OnCustomRead();
    void OnStop();
    void OnTimer();
    void OnConfig();
    void OnWriteTag();
    void OnReaderVersion();
    void OnSN();
    void OnMAC();
    void OnBaseband();
    void OnTestDllCalls();
    void OnTestDllCallback();
    void OnExportCsv();
    void OnAbout();

    // The report handler: reports are queued in arrival order and applied
    // together every kFlushIntervalMs (one repaint per batch, not per report).
    void HandleReport(const TagReport& report);
    // Applies every report received so far, now.
    void FlushReports();

    // The antenna mask the boxes give (step 4.1).
    uint32_t ComputeAntennaMask() const;

    uint32_t m_dwAntennaMask = 1;  // mask of the last read started here
    bool m_bReading = false;       // a continuous read started here runs

signals:
    // After a batch was applied: the number of reports in it.
    void ReportsApplied(int reports);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void ConnectSignals();
    void SetReadButtonsEnabled(bool enabled);
    void PlainRead(int readType);
    bool StartRead(int readType, const char* matchText, const int32_t* starts,
                   const int32_t* lengths, uint32_t count);
    void ClearList();
    void ShowListMenu(const QPoint& pos);
    void UpdateTagCount();
    void ShowInfo(int32_t result, const QString& success, const QString& failure);
    void TakeReports();
    // Applies queued reports for at most `budgetMs`; returns false when
    // some are left.
    bool ApplyReports(qint64 budgetMs);

    std::unique_ptr<Ui::ZarnReaderDemoDlg> ui;
    DemoHost* m_host;
    TagListModel* m_model;
    QCheckBox* m_checkAnt[kAntennas] = {};
    QMenu* m_menuTags;
    QAction* m_actionWriteTag;
    QTimer m_timer;       // timer 1, every 1000 ms for the dialog's life
    QTimer m_flushTimer;  // applies the queued reports
    QVector<TagReport> m_pending;  // received, not yet applied, from m_pendingHead on
    qsizetype m_pendingHead = 0;
};

// Shows the application icon (drawn, there is no resource file).
QIcon ZarnAppIcon();
