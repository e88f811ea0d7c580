// ZarnReaderDemoDlg, the main dialog: connect, read once or continuously on
// up to 24 antennas, watch the tags accumulate (sorted and filtered at will,
// with a read-rate plot), stop, query the reader, and open the
// configuration, custom read and write dialogs.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <QVector>
#include <cstdint>
#include <memory>

#include "demo/core/RateMeter.h"
#include "demo/tagreport.h"

class DemoHost;
class DlgWrite;
class QPushButton;
class QAction;
class QCheckBox;
class QMenu;
class RatePlot;
class TagFilterModel;
class TagListModel;

namespace Ui {
class ZarnReaderDemoDlg;
}

// Process-wide values, used on the GUI thread only.
extern QString g_strConnect;    // connection string of the last Connect
extern uint32_t g_nTagCount;    // tag reports handled since the last reset
extern uint32_t g_dwStartTick;  // tick count when the continuous read started

class ZarnReaderDemoDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kAntennas = 24;
    // How the reports are gathered before the list shows them.
    static constexpr int kFlushIntervalMs = 50;
    // The longest the GUI thread spends applying reports in one go.
    static constexpr int kApplyBudgetMs = 20;
    // How often the link of an open connection is looked at.
    static constexpr int kLinkCheckMs = 250;
    // The size the window opens with when none is remembered: every
    // column of the list shows at this size.
    static constexpr int kDefaultWidth = 1280;
    static constexpr int kDefaultHeight = 720;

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
    // What the list shows: the rows sorted and filtered.
    TagFilterModel& TagView() const { return *m_filter; }
    RatePlot& RatePlotWidget() const;
    // The read counts behind the rate line and the plot.
    zarn::demo::RateMeter& Rate() { return m_rate; }

    // Takes the window size and column widths the user left last time
    // (QSettings), and keeps them for next time when the dialog goes.
    void RememberLayout();

    // The dialog's events (public so that tests and the program's
    // automation can drive them as a click would).
    void OnConnect();
    void OnDisconnect();
    void OnReadEPC();
    void OnReadTID();
    void OnCustomRead();
    void OnStop();
    void OnTimer();
    void OnLinkCheck();
    void OnClear();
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

    // The antenna mask of the ticked boxes; antenna 1 when none is ticked.
    uint32_t ComputeAntennaMask() const;
    // Enables the antenna boxes of the antennas the reader has.
    void ApplyAntennasPresent(uint32_t mask);
    // Hides the empty columns (unless chosen in the column menu) and fits
    // the others to their content.
    void UpdateColumns();
    // Ticks the boxes of `mask` and unticks the others.
    void SetAntennaMask(uint32_t mask);
    // Chooses a continuous ("Circle") or one-shot ("Single") read.
    void SetContinuous(bool continuous);

    // What the status area shows, and whether a connection is open.
    QString StatusText() const;
    bool IsConnected() const;
    // Writes the rows the list shows (filtered and sorted), every column,
    // as the Export button does; false with `error` set on failure.
    bool ExportShownCsv(const QString& path, QString* error);

    uint32_t m_dwAntennaMask = 1;  // mask of the last read started here
    bool m_bReading = false;       // a continuous read started here runs

signals:
    // After a batch was applied: the number of reports in it.
    void ReportsApplied(int reports);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ConnectSignals();
    void UpdateButtons();
    void SetConnected(bool connected);
    void BuildMenusAndStatusBar();
    int SelectedRow() const;
    int ContentWidth(int column) const;  // the list's row under the selection, or -1
    // Columns of tag memory texts (and the GS1 name): they give up width
    // first in a narrow list.
    static bool MemoryColumn(int column);
    QString SelectedEpc() const;
    void AfterWrite(int row, const DlgWrite& dialog);
    void CheckReadBack(const TagReport& report);
    void PlainRead(int readType);
    int32_t StartRead(int readType, const char* matchText, const int32_t* starts,
                      const int32_t* lengths, uint32_t count);
    void ClearList();
    void ShowListMenu(const QPoint& pos);
    void UpdateTagCount();
    void ShowInfo(int32_t result, const QString& success, const QString& failure);
    void TakeReports();
    // Applies queued reports for at most `budgetMs`; returns false when
    // some are left.
    bool ApplyReports(qint64 budgetMs);
    void DefaultColumnWidths();
    void SaveLayout() const;

    std::unique_ptr<Ui::ZarnReaderDemoDlg> ui;
    DemoHost* m_host;
    TagListModel* m_model;
    TagFilterModel* m_filter;
    QCheckBox* m_checkAnt[kAntennas] = {};
    QMenu* m_menuTags;
    QMenu* m_menuColumns = nullptr;
    QPushButton* m_btnWrite = nullptr;
    bool m_columnChosen[zarn::demo::kColumns] = {};  // shown or hidden by the user
    bool m_columnSized[zarn::demo::kColumns] = {};   // resized by the user
    bool m_updatingColumns = false;
    // The read-back after a write.
    struct ReadBack {
        bool active = false;
        bool seen = false;  // the tag answered with the data written
        std::string epc;    // the tag's EPC after the write
        std::string user;   // user data written (empty for an EPC write)
        QString written;    // what the status says about the write
    } m_verify;
    QAction* m_actionWriteTag;
    zarn::demo::RateMeter m_rate;
    QTimer m_timer;                // every 1000 ms for the dialog's life
    QTimer m_flushTimer;           // applies the queued reports
    QTimer m_linkTimer;            // watches the link while connected
    QVector<TagReport> m_pending;  // received, not yet applied, from m_pendingHead on
    qsizetype m_pendingHead = 0;
    bool m_rememberLayout = false;
};

// Shows the application icon (drawn, there is no resource file).
QIcon ZarnAppIcon();
