// Qt Test suite of ZarnReaderDemo against the in-process
// simulator on a free port, on the offscreen platform. Message boxes and
// modal dialogs go through TestHost, so nothing blocks.
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>
#include <thread>

#include "ZarnReaderAPI.h"
#include "demo/core/TimeText.h"
#include "demo/dlgconf.h"
#include "demo/dlgcustom.h"
#include "demo/dlgwrite.h"
#include "demo/rateplot.h"
#include "demo/resulttext.h"
#include "demo/taglistmodel.h"
#include "demo/tests/demotesthost.h"
#include "demo/zarnreaderdemodlg.h"
#include "sim/Simulator.h"

using zarn::sim::DeviceState;
using zarn::sim::Simulator;

namespace {

constexpr int kSimTags = 5;

template <typename T>
T* Child(QObject* parent, const QString& name) {
    T* child = parent->findChild<T*>(name);
    if (child == nullptr) qFatal("no child %s", qPrintable(name));
    return child;
}

// The data bytes of the last request frame of message type 2 with `mid`.
QByteArray LastRequestData(const Simulator& sim, uint8_t mid, int* count = nullptr) {
    QByteArray data;
    int found = 0;
    for (const auto& f : sim.ReceivedFrames()) {
        if (f.size() < 7 || f[0] != 0xAA || f[1] != 0x02 || f[2] != mid) continue;
        const size_t length = (static_cast<size_t>(f[3]) << 8) | f[4];
        if (f.size() < length + 7) continue;
        data = QByteArray(reinterpret_cast<const char*>(f.data() + 5), static_cast<int>(length));
        ++found;
    }
    if (count) *count = found;
    return data;
}

TagReport Report(const QString& epc, const QString& tid = {}, const QString& time = {},
                 int antenna = 1, int rssi = 200) {
    TagReport r;
    r.type = ZR_TAG_EPC;
    r.epc = epc.toStdString();
    r.tid = tid.toStdString();
    r.time = time.toStdString();
    r.antenna = antenna;
    r.rssi = rssi;
    return r;
}

}  // namespace

class TestZarnReaderDemo : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Simulator> m_sim;
    std::unique_ptr<TestHost> m_host;
    std::unique_ptr<ZarnReaderDemoDlg> m_dlg;
    QString m_address;

    QPushButton* Button(const char* name) { return Child<QPushButton>(m_dlg.get(), name); }
    QString Text(const char* label) { return Child<QLabel>(m_dlg.get(), label)->text(); }
    QString Status() { return Text("m_staticStatus"); }
    bool Enabled(const char* name) { return Child<QWidget>(m_dlg.get(), name)->isEnabled(); }
    int Rows() {
        m_dlg->FlushReports();
        return m_dlg->TagModel().rowCount();
    }
    void SetSingle(bool single) {
        Child<QRadioButton>(m_dlg.get(), single ? "m_radioSingle" : "m_radioCircle")
            ->setChecked(true);
    }
    void ConnectSim() {
        Button("m_btnConnect")->click();
        QCOMPARE(Status(), QStringLiteral("TCP Connect OK."));
    }
    // The buttons that are enabled, in a fixed order, without "m_btn".
    QString EnabledButtons() {
        QStringList names;
        for (const char* name :
             {"m_btnConnect", "m_btnDisconnect", "m_btnConfig", "m_btnReadEPC", "m_btnReadTID",
              "m_btnCustomRead", "m_btnStop", "m_btnWrite", "m_btnReaderVersion", "m_btnSN",
              "m_btnMAC", "m_btnBaseband", "m_btnTestDll", "m_btnTestCallback", "m_btnClose",
              "m_btnExportCsv"})
            if (Enabled(name)) names << QString::fromLatin1(name + 5);
        return names.join(QLatin1Char(' '));
    }
    // Read buttons: ReadEPC, ReadTID and CustomRead share one state.
    void CheckReadButtons(bool enabled) {
        QCOMPARE(Enabled("m_btnReadEPC"), enabled);
        QCOMPARE(Enabled("m_btnReadTID"), enabled);
        QCOMPARE(Enabled("m_btnCustomRead"), enabled);
    }
    // The access password of the simulated tag with `epc`, or "".
    QString AccessPassword(const QString& epc) {
        QString password;
        m_sim->WithDevice([&](DeviceState& d) {
            for (const auto& tag : d.tags) {
                const auto e = tag.Epc();
                if (QByteArray(reinterpret_cast<const char*>(e.data()), int(e.size()))
                        .toHex()
                        .toUpper() == epc.toLatin1())
                    password = QByteArray(reinterpret_cast<const char*>(tag.reserved.data() + 4), 4)
                                   .toHex()
                                   .toUpper();
            }
        });
        return password;
    }
    // Waits (at most 10 s) for the status line to say a write's read-back
    // saw the tag.
    bool WaitReadBackAnswer() {
        return QTest::qWaitFor(
            [&] {
                m_dlg->FlushReports();
                return Status().endsWith(", verified by a read-back");
            },
            10000);
    }
    bool WaitRows(int rows, int timeoutMs = 5000) {
        return QTest::qWaitFor([&] { return Rows() >= rows; }, timeoutMs);
    }

private slots:
    void init() {
        zarn::sim::Options options;
        options.seed = 7;
        options.tagCount = kSimTags;
        options.rate = 400;
        options.keepAliveSeconds = 0;
        options.verbose = qEnvironmentVariableIsSet("ZARN_SIM_VERBOSE");
        m_sim = std::make_unique<Simulator>(options);
        QVERIFY(m_sim->ListenTcp("127.0.0.1", 0) > 0);
        m_address = QString::fromStdString(m_sim->TcpConnectString());
        m_host = std::make_unique<TestHost>();
        m_dlg = std::make_unique<ZarnReaderDemoDlg>();
        m_dlg->SetHost(m_host.get());
        m_dlg->AddConnectString(m_address, ZarnReaderDemoDlg::kTcp, true);
        m_dlg->show();
    }

    void cleanup() {
        ZRCloseAllConnect();
        m_dlg.reset();
        m_host.reset();
        m_sim.reset();
        SetSimulatorStatusNames(false);
        QSettings(QStringLiteral("Zarn"), QStringLiteral("ZarnReaderDemo")).clear();
    }

    // ---- main dialog: the state table

    void initialState() {
        auto* combo = Child<QComboBox>(m_dlg.get(), "m_comboConnect");
        QCOMPARE(combo->count(), 4);
        QCOMPARE(combo->itemText(0), m_address);  // the simulator first
        QCOMPARE(combo->itemText(1), QStringLiteral("192.168.1.116:9090"));
        QCOMPARE(combo->itemText(2), QStringLiteral("/dev/ttyUSB0:115200"));
        QCOMPARE(combo->itemText(3), QStringLiteral("UHF READER"));
        QCOMPARE(Text("m_staticConnState"), QStringLiteral("Not connected!"));
        // Only what can work before Connect is enabled.
        QCOMPARE(EnabledButtons(), QStringLiteral("Connect TestDll TestCallback Close ExportCsv"));
        QVERIFY(Child<QRadioButton>(m_dlg.get(), "m_radioCircle")->isChecked());
        QVERIFY(!Child<QRadioButton>(m_dlg.get(), "m_radioSingle")->isChecked());
        QVERIFY(Child<QCheckBox>(m_dlg.get(), "m_checkAnt1")->isChecked());
        for (int i = 2; i <= 24; ++i)
            QVERIFY(
                !Child<QCheckBox>(m_dlg.get(), QStringLiteral("m_checkAnt%1").arg(i))->isChecked());
        auto* list = Child<QTableView>(m_dlg.get(), "m_listTags");
        QStringList headings;
        for (int c = 0; c < list->model()->columnCount(); ++c)
            headings << list->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headings, QStringList({"EPC", "TID", "UserData", "PWD", "Count", "Antenna",
                                        "RSSI (0-255)", "Time", "First seen", "GS1"}));
        // The GS1 name is the model's last column but shows beside the EPC.
        QCOMPARE(list->horizontalHeader()->visualIndex(TagListModel::kGs1), 1);
    }

    void connectDisconnectStateTable() {
        const QString query = QStringLiteral(
            "ReaderVersion SN MAC Baseband TestDll TestCallback "
            "Close ExportCsv");
        ConnectSim();
        QCOMPARE(g_strConnect, m_address);
        QCOMPARE(Text("m_staticConnState"), QStringLiteral("Connected."));
        QCOMPARE(EnabledButtons(),
                 "Disconnect Config ReadEPC ReadTID CustomRead " + query);  // no Stop yet

        // A continuous read: Stop, and nothing that cannot run beside it.
        SetSingle(false);
        Button("m_btnReadEPC")->click();
        QCOMPARE(Status(), QStringLiteral("Reading EPC..."));
        QVERIFY(m_dlg->m_bReading);
        QCOMPARE(EnabledButtons(), "Disconnect Stop " + query);

        Button("m_btnStop")->click();
        QCOMPARE(Status(), QStringLiteral("Stop OK"));
        QVERIFY(!m_dlg->m_bReading);
        QCOMPARE(EnabledButtons(), "Disconnect Config ReadEPC ReadTID CustomRead " + query);

        // A row selected: Write too.
        QVERIFY(WaitRows(1));
        Child<QTableView>(m_dlg.get(), "m_listTags")->selectRow(0);
        QCOMPARE(EnabledButtons(), "Disconnect Config ReadEPC ReadTID CustomRead Write " + query);

        Button("m_btnDisconnect")->click();
        QCOMPARE(Status(), QStringLiteral("Disconnected OK"));
        QCOMPARE(Text("m_staticConnState"), QStringLiteral("Not connected!"));
        QCOMPARE(EnabledButtons(), QStringLiteral("Connect TestDll TestCallback Close ExportCsv"));

        // Connecting again works.
        ConnectSim();
    }

    void connectFailureChangesNothingElse() {
        auto* combo = Child<QComboBox>(m_dlg.get(), "m_comboConnect");
        combo->setEditText(QStringLiteral("127.0.0.1:1"));
        Button("m_btnConnect")->click();
        QVERIFY2(Status().startsWith("Connect failed: could not open the connection"),
                 qPrintable(Status()));
        QVERIFY2(Status().endsWith("(result -1)"), qPrintable(Status()));
        QCOMPARE(g_strConnect, QStringLiteral("127.0.0.1:1"));  // stored all the same
        QCOMPARE(Text("m_staticConnState"), QStringLiteral("Not connected!"));
        QVERIFY(Enabled("m_btnConnect"));
        QVERIFY(!Enabled("m_btnConfig"));
        CheckReadButtons(false);
    }

    void typedDevicePathOpensSerial() {
        const QString pty = QString::fromStdString(m_sim->OpenPty());
        if (pty.isEmpty()) QSKIP("no pseudo-terminal");
        auto* combo = Child<QComboBox>(m_dlg.get(), "m_comboConnect");
        combo->setEditText(pty + QStringLiteral(":115200"));
        Button("m_btnConnect")->click();
        QCOMPARE(Status(), QStringLiteral("COM Connect OK."));
        m_host->messages.clear();
        Button("m_btnSN")->click();
        QCOMPARE(m_host->messages, QStringList{QStringLiteral("ZRSIM0000001")});
    }

    void antennaMask() {
        auto box = [&](int a) {
            return Child<QCheckBox>(m_dlg.get(), QStringLiteral("m_checkAnt%1").arg(a));
        };
        QCOMPARE(m_dlg->ComputeAntennaMask(), 1u);
        box(1)->setChecked(false);
        QCOMPARE(m_dlg->ComputeAntennaMask(), 1u);  // none ticked: antenna 1
        box(1)->setChecked(true);
        box(24)->setChecked(true);
        QCOMPARE(m_dlg->ComputeAntennaMask(), 0x800001u);
        // A reader with antennas 1, 2 and 24: the others cannot be chosen.
        m_sim->WithDevice([](DeviceState& d) { d.connectedAntennas = 0x800003; });
        ConnectSim();
        for (int a = 1; a <= 24; ++a) QCOMPARE(box(a)->isEnabled(), a == 1 || a == 2 || a == 24);
        SetSingle(true);
        m_sim->ClearReceivedFrames();
        Button("m_btnReadEPC")->click();
        const QByteArray data = LastRequestData(*m_sim, 0x10);
        // mask bits 0-7, mode, then 0x0A with bits 16-23 and 8-15
        QCOMPARE(data.toHex(), QByteArray("01000a8000"));
        QCOMPARE(m_dlg->m_dwAntennaMask, 0x800001u);
        // After a disconnect every antenna can be chosen again.
        Button("m_btnDisconnect")->click();
        for (int a = 1; a <= 24; ++a) QVERIFY(box(a)->isEnabled());
    }

    void missingAntennasUntickedAndFirstPresentChosen() {
        auto box = [&](int a) {
            return Child<QCheckBox>(m_dlg.get(), QStringLiteral("m_checkAnt%1").arg(a));
        };
        box(1)->setChecked(false);
        box(7)->setChecked(true);  // the simulator has antennas 1-4
        ConnectSim();
        QVERIFY(!box(7)->isEnabled());
        QVERIFY(!box(7)->isChecked());
        QVERIFY(box(1)->isChecked());  // none left ticked: the first it has
        QCOMPARE(m_dlg->ComputeAntennaMask(), 1u);
    }

    // ---- reads

    void singleReadFillsList() {
        ConnectSim();
        SetSingle(true);
        m_sim->ClearReceivedFrames();
        Button("m_btnReadEPC")->click();
        QCOMPARE(Status(), QStringLiteral("Reading EPC..."));
        QVERIFY(!m_dlg->m_bReading);
        CheckReadButtons(true);  // a one-shot read changes no button
        QCOMPARE(LastRequestData(*m_sim, 0x10).toHex(), QByteArray("0100"));
        QVERIFY(QTest::qWaitFor([&] { return Rows() >= kSimTags; }, 5000));
        // The reader ends a single inventory by itself.
        QVERIFY(QTest::qWaitFor([&] { return Rows() && Status() == "Reading Stopped"; }, 5000));
        QCOMPARE(Rows(), kSimTags);
        QCOMPARE(g_nTagCount, 0u);  // reset by the read end
        const TagListModel& model = m_dlg->TagModel();
        for (int r = 0; r < model.rowCount(); ++r) {
            QCOMPARE(model.RowAt(r).epc.size(), 24);
            QVERIFY(model.RowAt(r).tid.empty());
            QVERIFY(model.RowAt(r).count >= 1);
        }
        QCOMPARE(Text("m_staticTagCount"), QStringLiteral("Tags: %1").arg(kSimTags));
        QVERIFY(Text("m_staticTime").isEmpty());  // no timer lines for a single read
    }

    void continuousReadAndStop() {
        ConnectSim();
        SetSingle(false);
        Button("m_btnReadTID")->click();
        QCOMPARE(Status(), QStringLiteral("Reading TID..."));
        QCOMPARE(LastRequestData(*m_sim, 0x10).toHex(), QByteArray("0101020006"));
        QVERIFY(WaitRows(kSimTags));
        const TagListModel& model = m_dlg->TagModel();
        QVERIFY(QTest::qWaitFor(
            [&] {
                m_dlg->FlushReports();
                for (int r = 0; r < model.rowCount(); ++r)
                    if (model.RowAt(r).count < 3) return false;
                return true;
            },
            5000));
        QCOMPARE(Rows(), kSimTags);  // counts grow, rows do not
        for (int r = 0; r < model.rowCount(); ++r) QVERIFY(!model.RowAt(r).tid.empty());
        QVERIFY(g_nTagCount >= 3u * kSimTags);

        Button("m_btnStop")->click();
        QCOMPARE(Status(), QStringLiteral("Stop OK"));
        CheckReadButtons(true);
        QTest::qWait(300);  // reports posted before the stop are still handled
        auto total = [&] {
            m_dlg->FlushReports();
            quint64 sum = 0;
            for (int r = 0; r < model.rowCount(); ++r) sum += model.RowAt(r).count;
            return sum;
        };
        const quint64 before = total();
        QTest::qWait(400);
        QCOMPARE(total(), before);

        // A new read clears the list first.
        SetSingle(true);
        Button("m_btnReadEPC")->click();
        QVERIFY(Rows() < kSimTags || model.RowAt(0).tid.empty());
    }

    void readEndDuringContinuousRead() {
        m_dlg->m_bReading = true;
        Button("m_btnReadEPC")->setEnabled(false);
        g_nTagCount = 42;
        TagReport end;
        end.type = ZR_TAG_READ_END;
        m_dlg->HandleReport(end);
        m_dlg->FlushReports();
        QCOMPARE(Status(), QStringLiteral("Reading Stopped"));
        QCOMPARE(g_nTagCount, 0u);
        QVERIFY(m_dlg->m_bReading);  // only a Stop ends it
        QVERIFY(!Enabled("m_btnReadEPC"));
    }

    // ---- merge rules: equal EPC ignoring case, never a prefix

    void mergeRules() {
        const QString epc = QStringLiteral("E2801130200020A1B2C3D4E5");
        const QString tid = QStringLiteral("E2801130200020A1B2C3D4E5");
        for (int i = 1; i <= 3; ++i)
            m_dlg->HandleReport(Report(epc, tid, QStringLiteral("time %1").arg(i)));
        QCOMPARE(Rows(), 1);
        const TagListModel& model = m_dlg->TagModel();
        QCOMPARE(model.RowAt(0).count, 3u);
        QCOMPARE(model.RowAt(0).lastSeen, std::string("time 3"));  // the latest report's
        QCOMPARE(g_nTagCount, 3u);

        // The same EPC in lower case is the same tag.
        m_dlg->HandleReport(Report(epc.toLower(), tid, QStringLiteral("time 4")));
        QCOMPARE(Rows(), 1);
        QCOMPARE(model.RowAt(0).count, 4u);

        // Another TID: a new row.
        m_dlg->HandleReport(Report(epc, QStringLiteral("E2801130FFFF"), QStringLiteral("t")));
        QCOMPARE(Rows(), 2);
        QCOMPARE(model.RowAt(1).count, 1u);

        // An EPC that is the beginning of a row's EPC: a new row, never merged.
        m_dlg->HandleReport(Report(epc.left(8), tid));
        QCOMPARE(Rows(), 3);
        QCOMPARE(model.RowAt(0).count, 4u);
        QCOMPARE(QString::fromStdString(model.RowAt(2).epc), epc.left(8));

        // The TID compares exactly (case-sensitive), as do user and reserved.
        m_dlg->HandleReport(Report(epc, tid.toLower()));
        QCOMPARE(Rows(), 4);
        TagReport user = Report(epc, tid);
        user.user = "0011";
        m_dlg->HandleReport(user);
        QCOMPARE(Rows(), 5);

        // Reports staged in one batch merge with each other too.
        for (int i = 0; i < 10; ++i) m_dlg->HandleReport(Report(QStringLiteral("AB01")));
        QCOMPARE(Rows(), 6);
        QCOMPARE(model.RowAt(5).count, 10u);
        QCOMPARE(Text("m_staticTagCount"), QStringLiteral("Tags: 6"));

        auto* view = Child<QTableView>(m_dlg.get(), "m_listTags");
        QCOMPARE(view->model()->data(view->model()->index(0, TagListModel::kCount)).toString(),
                 QStringLiteral("4"));
    }

    void callbackReachesListFromAnotherThread() {
        // TagCallback runs on a library thread: the record must be copied
        // and posted, and the list changes only on the GUI thread.
        std::thread worker([] {
            for (int i = 0; i < 100; ++i) {
                ZR_TAG tag{};
                tag.tagType = ZR_TAG_EPC;
                const QByteArray epc = QByteArray("3000") + QByteArray::number(i % 10);
                memcpy(tag.epc, epc.constData(), static_cast<size_t>(epc.size()));
                tag.epcLen = epc.size();
                TagCallback(&tag);
            }
        });
        worker.join();
        QCOMPARE(m_dlg->TagModel().rowCount(), 0);  // nothing touched yet
        QVERIFY(WaitRows(10));
        QCOMPARE(g_nTagCount, 100u);
        for (int r = 0; r < 10; ++r) QCOMPARE(m_dlg->TagModel().RowAt(r).count, 10u);
    }

    // ---- timer lines

    // 200 reads a second on antenna 1 and 50 on antenna 2 for `seconds`
    // seconds of the manual clock, applied in batches of 100 ms.
    void Offer(int seconds) {
        for (int s = 0; s < seconds * 10; ++s) {
            for (int i = 0; i < 20; ++i) m_dlg->HandleReport(Report(QStringLiteral("E201")));
            for (int i = 0; i < 5; ++i)
                m_dlg->HandleReport(Report(QStringLiteral("E202"), {}, {}, 2));
            m_dlg->FlushReports();
            m_host->tick += 100;
        }
    }

    void rateLineAndPlotAgree() {
        m_host->manualClock = true;
        m_host->tick = 0xFFFFF000u;  // the tick count wraps during the read
        // A read start: everything counted before is dropped.
        m_dlg->Rate().Start(m_host->tick - 5000);
        Offer(1);
        m_dlg->m_bReading = true;
        g_dwStartTick = m_host->tick;
        m_dlg->Rate().Start(m_host->tick);
        m_host->tick += 999;
        m_dlg->OnTimer();
        QVERIFY(Text("m_staticTime").isEmpty());  // not in the first second
        QVERIFY(Text("m_staticRate").isEmpty());
        m_host->tick -= 999;
        struct Case {
            int seconds;
            const char* time;
        } cases[] = {{1, "Time: 0 min 1 s"}, {8, "Time: 0 min 9 s"}, {116, "Time: 2 min 5 s"}};
        for (const Case& c : cases) {
            Offer(c.seconds);
            m_dlg->OnTimer();
            QCOMPARE(Text("m_staticTime"), QString::fromLatin1(c.time));
            // 250 reads a second offered: the figure says so exactly (no
            // whole-second division, no reads of an earlier read).
            QCOMPARE(Text("m_staticRate"), QStringLiteral("Rate: 250 reads/s"));
            // ... and the plot's last seconds say the same.
            const QList<QPointF> ant1 = m_dlg->RatePlotWidget().Points(1);
            const QList<QPointF> ant2 = m_dlg->RatePlotWidget().Points(2);
            QCOMPARE(ant1.size(), std::min(60, int(m_dlg->Rate().ElapsedMs(m_host->tick) / 1000)));
            QCOMPARE(ant1.last(), QPointF(-1, 200));
            QCOMPARE(ant2.last(), QPointF(-1, 50));
        }
        QCOMPARE(m_dlg->RatePlotWidget().LineNames(), QStringList({"Ant 1", "Ant 2"}));
        m_dlg->m_bReading = false;
        m_host->tick += 1000;
        m_dlg->OnTimer();
        QCOMPARE(Text("m_staticTime"), QStringLiteral("Time: 2 min 5 s"));  // kept
    }

    // ---- reader information and self-tests

    void readerInformationButtons() {
        ConnectSim();
        Button("m_btnReaderVersion")->click();
        Button("m_btnSN")->click();
        Button("m_btnMAC")->click();
        Button("m_btnBaseband")->click();
        Button("m_btnTestDll")->click();
        Button("m_btnTestCallback")->click();
        QCOMPARE(m_host->messages.size(), 6);
        QVERIFY2(m_host->messages[0].startsWith("Version:1.2.3\nModel:ZR-SIM-4\n Runtime:"),
                 qPrintable(m_host->messages[0]));
        QVERIFY(m_host->messages[0].endsWith(QLatin1Char('S')));
        QCOMPARE(m_host->messages[1], QStringLiteral("ZRSIM0000001"));
        QCOMPARE(m_host->messages[2], QStringLiteral("02-5A-52-00-00-01"));
        QCOMPARE(m_host->messages[3], QStringLiteral("3.7"));
        QCOMPARE(m_host->messages[4], QStringLiteral("ZarnReaderAPI Test String."));
        QCOMPARE(m_host->messages[5], QStringLiteral("ZarnReaderAPI TestCallBack."));
    }

    void failureTextsWhenNotConnected() {
        auto* combo = Child<QComboBox>(m_dlg.get(), "m_comboConnect");
        combo->setEditText(QStringLiteral("127.0.0.1:1"));
        Button("m_btnConnect")->click();
        QVERIFY(Status().startsWith("Connect failed: "));

        // Every failure says what the library answered, in words.
        const QString notSent = QStringLiteral(
            ": not sent: the connection is not open, the link could not write, or the library "
            "refused the arguments (result -3)");
        // Their buttons are disabled; the handlers say what the library answered.
        for (const char* b : {"m_btnReaderVersion", "m_btnSN", "m_btnMAC", "m_btnBaseband"})
            QVERIFY2(!Enabled(b), b);
        m_dlg->OnReaderVersion();
        m_dlg->OnSN();
        m_dlg->OnMAC();
        m_dlg->OnBaseband();
        QCOMPARE(m_host->messages,
                 QStringList({"Read version failed" + notSent, "Read SN failed" + notSent,
                              "Read MAC failed" + notSent, "Read baseband failed" + notSent}));
        // The self-tests need no connection.
        m_host->messages.clear();
        Button("m_btnTestDll")->click();
        QCOMPARE(m_host->messages, QStringList{"ZarnReaderAPI Test String."});

        // The read buttons are disabled; their handlers report the failure.
        m_dlg->OnReadEPC();
        QCOMPARE(Status(), "Read EPC failed" + notSent);
        m_dlg->OnReadTID();
        QCOMPARE(Status(), "Read TID failed" + notSent);
        m_host->modal = [](QDialog& d) {
            d.accept();  // the defaults
            return d.result();
        };
        m_dlg->OnCustomRead();
        QCOMPARE(Status(), "Custom Read failed" + notSent);
        CheckReadButtons(false);
        QVERIFY(!Enabled("m_btnStop"));
        m_dlg->OnStop();
        QCOMPARE(Status(), "Stop failed" + notSent);
        // ZRCloseConnect succeeds also for a string that is not open.
        m_dlg->OnDisconnect();
        QCOMPARE(Status(), QStringLiteral("Disconnected OK"));

        DlgConf conf;
        conf.m_strConnect = g_strConnect;
        conf.OnGetPower();
        QCOMPARE(conf.StatusText(), "Antenna power: Get failed" + notSent);
        QVERIFY(Child<QCheckBox>(&conf, "m_checkPower5")->isEnabled());  // left as it was
        conf.OnSetPower();
        QCOMPARE(conf.StatusText(), "Antenna power: Set failed" + notSent);
        conf.OnGetTime();
        QCOMPARE(conf.StatusText(), "Reader clock: Get failed" + notSent);
        conf.OnSetTime();
        QCOMPARE(conf.StatusText(), "Reader clock: Set failed" + notSent);

        DlgWrite write;
        write.m_strConnect = g_strConnect;
        write.m_strEPC = QStringLiteral("E200");
        write.Initialize();
        Child<QPlainTextEdit>(&write, "m_editData")->setPlainText(QStringLiteral("1234"));
        write.accept();
        QCOMPARE(Child<QLabel>(&write, "m_staticStatus")->text(), "Write failed" + notSent);
        QVERIFY(write.result() != QDialog::Accepted);
    }

    // ---- configuration dialog

    void configurationPowers() {
        m_sim->WithDevice([](DeviceState& d) {
            d.power[0] = 30;
            d.power[1] = 25;
            d.power[2] = 20;
            d.power[3] = 15;
        });
        ConnectSim();
        // Opened from the main dialog, the fields show the reader's values.
        QStringList shownOnOpen;
        m_host->modal = [&](QDialog& d) {
            for (int a = 1; a <= 5; ++a)
                shownOnOpen << Child<QLineEdit>(&d, QStringLiteral("m_editPower%1").arg(a))->text();
            return 0;
        };
        Button("m_btnConfig")->click();
        QCOMPARE(m_host->modalTitles, QStringList{"Config"});
        QCOMPARE(shownOnOpen, QStringList({"30", "25", "20", "15", ""}));

        DlgConf conf;
        conf.m_strConnect = g_strConnect;
        auto box = [&](int a) {
            return Child<QCheckBox>(&conf, QStringLiteral("m_checkPower%1").arg(a));
        };
        auto edit = [&](int a) {
            return Child<QLineEdit>(&conf, QStringLiteral("m_editPower%1").arg(a));
        };
        conf.OnGetPower();
        QCOMPARE(conf.StatusText(), QStringLiteral("Antenna power: Get OK"));
        const char* expected[] = {"30", "25", "20", "15"};
        for (int a = 1; a <= 4; ++a) {
            QCOMPARE(edit(a)->text(), QString::fromLatin1(expected[a - 1]));
            QVERIFY(box(a)->isEnabled());
            QVERIFY(!box(a)->isChecked());
        }
        for (int a = 5; a <= 24; ++a) {  // the simulator has antennas 1-4
            QVERIFY(!box(a)->isEnabled());
            QVERIFY(!edit(a)->isEnabled());
            QVERIFY(!box(a)->isChecked());
        }

        // Only the reader's range: a field out of it is named, nothing sent.
        box(1)->setChecked(true);
        edit(1)->setText(QStringLiteral("22"));
        box(3)->setChecked(true);
        m_sim->ClearReceivedFrames();
        for (const char* wrong : {"18dBm", "34", ""}) {
            edit(3)->setText(QString::fromLatin1(wrong));
            conf.OnSetPower();
            QCOMPARE(conf.StatusText(),
                     QStringLiteral("Antenna power: Set failed: antenna 3 takes a whole number of "
                                    "dBm from 0 to 33, not \"%1\"")
                         .arg(QString::fromLatin1(wrong)));
        }
        int sets = 0;
        LastRequestData(*m_sim, 0x01, &sets);
        QCOMPARE(sets, 0);
        QString typed = QStringLiteral("34");
        int at = 0;
        QVERIFY(edit(3)->validator()->validate(typed, at) != QValidator::Acceptable);
        edit(3)->setText(QStringLiteral("18"));
        conf.OnSetPower();
        QCOMPARE(conf.StatusText(), QStringLiteral("Antenna power: Set OK"));
        int power[4] = {};
        m_sim->WithDevice([&](DeviceState& d) { std::copy(d.power, d.power + 4, power); });
        QCOMPARE(power[0], 22);
        QCOMPARE(power[1], 25);  // unticked: left alone
        QCOMPARE(power[2], 18);
        QCOMPARE(power[3], 15);
        // Antenna/value pairs of the ticked boxes only.
        QCOMPARE(LastRequestData(*m_sim, 0x01).toHex(), QByteArray("01160312"));

        // No box ticked: the call is still made, with every entry -1.
        box(1)->setChecked(false);
        box(3)->setChecked(false);
        conf.OnSetPower();
        QCOMPARE(LastRequestData(*m_sim, 0x01, &sets).size(), 0);
        QCOMPARE(sets, 2);
    }

    void configurationKeepsItsLayoutOnAnError() {
        ConnectSim();
        DlgConf conf;
        conf.m_strConnect = g_strConnect;
        conf.resize(760, 470);
        conf.show();
        QVERIFY(QTest::qWaitForWindowExposed(&conf));
        conf.Load();
        auto geometry = [&] {
            QList<QRect> g;
            for (const char* name :
                 {"m_btnGetPower", "m_btnSetPower", "m_btnGetTime", "m_btnSetTime", "m_editPower1",
                  "m_editPower24", "m_staticStatus"})
                g << Child<QWidget>(&conf, name)->geometry();
            return g;
        };
        const QList<QRect> before = geometry();
        // The reader refuses with a long text: it wraps in the one status
        // area, and nothing moves or shrinks.
        m_sim->WithDevice([](DeviceState& d) { d.connectedAntennas = 0x1; });
        Child<QCheckBox>(&conf, "m_checkPower2")->setChecked(true);
        Child<QLineEdit>(&conf, "m_editPower2")->setText(QStringLiteral("20"));
        SetSimulatorStatusNames(true);
        conf.OnSetPower();
        QVERIFY2(conf.StatusText().startsWith("Antenna power: Set failed: refused by the reader"),
                 qPrintable(conf.StatusText()));
        QApplication::processEvents();
        QCOMPARE(geometry(), before);
        auto* status = Child<QLabel>(&conf, "m_staticStatus");
        QVERIFY(status->wordWrap());
        // The whole text fits the area: the lines it wraps into are inside it.
        const int needed = status->heightForWidth(status->width());
        QVERIFY2(needed <= status->height(),
                 qPrintable(QStringLiteral("%1 > %2").arg(needed).arg(status->height())));
        QVERIFY(Child<QLineEdit>(&conf, "m_editPower1")->width() >=
                conf.fontMetrics().horizontalAdvance(QStringLiteral("33")));
    }

    void configurationClock() {
        ConnectSim();
        DlgConf conf;
        conf.m_strConnect = g_strConnect;
        auto* picker = Child<QDateTimeEdit>(&conf, "m_timePicker");
        auto status = [&] { return conf.StatusText().section(QStringLiteral(": "), 1); };
        QCOMPARE(picker->displayFormat(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));

        const uint32_t readerTime = 1700000000u;
        m_sim->WithDevice([&](DeviceState& d) {
            d.clockSeconds = readerTime;
            d.clockMicros = 0;
        });
        conf.OnGetTime();
        QCOMPARE(status(), QStringLiteral("Get OK"));
        const qint64 shown = picker->dateTime().toSecsSinceEpoch();
        QVERIFY2(shown >= readerTime && shown <= readerTime + 2,
                 qPrintable(QString::number(shown)));

        const QDateTime local(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::LocalTime);
        picker->setDateTime(local);
        conf.OnSetTime();
        QCOMPARE(status(), QStringLiteral("Set OK"));
        uint32_t clock = 0;
        m_sim->WithDevice([&](DeviceState& d) { clock = d.clockSeconds; });
        QVERIFY2(clock >= local.toSecsSinceEpoch() && clock <= local.toSecsSinceEpoch() + 2,
                 qPrintable(QString::number(clock)));

        // Get then Set without touching the picker sends the same seconds.
        conf.OnGetTime();
        const qint64 got = picker->dateTime().toSecsSinceEpoch();
        conf.OnSetTime();
        uint32_t after = 0;
        m_sim->WithDevice([&](DeviceState& d) { after = d.clockSeconds; });
        QVERIFY(after >= got && after <= got + 2);
    }

    void configIgnoredWhileReading() {
        ConnectSim();
        m_dlg->m_bReading = true;
        m_dlg->OnConfig();
        QVERIFY(m_host->modalTitles.isEmpty());
    }

    // ---- custom read, checked on the frame the simulator received

    void customReadRequest_data() {
        QTest::addColumn<bool>("tid");
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("pwd");
        QTest::addColumn<bool>("match");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QByteArray>("data");  // of Frame_0010_10, hex
        // mask 01, mode 00 (Single), then the read parameters.
        QTest::newRow("defaults: Auto leaves the TID length to the reader")
            << true << true << true << false << "Auto"
            << ""
            << QByteArray(
                   "0100"
                   "020006"
                   "03000006"
                   "04000004");
        QTest::newRow("Fixed sends the typed TID length")
            << true << false << false << false << "Fixed"
            << ""
            << QByteArray(
                   "0100"
                   "020108");
        QTest::newRow("user only") << false << true << false << false << "Auto"
                                   << ""
                                   << QByteArray(
                                          "0100"
                                          "03000006");
        QTest::newRow("reserved only") << false << false << true << false << "Auto"
                                       << ""
                                       << QByteArray(
                                              "0100"
                                              "04000004");
        QTest::newRow("TID and reserved, Fixed") << true << false << true << false << "Fixed"
                                                 << ""
                                                 << QByteArray(
                                                        "0100"
                                                        "020108"
                                                        "04000004");
        QTest::newRow("match only: EPC read with filter, odd content padded")
            << false << false << false << true << "Auto"
            << "ABC"
            << QByteArray(
                   "0100"
                   "01"
                   "0006"
                   "01"
                   "0020"
                   "10"
                   "abc0");
    }

    void customReadRequest() {
        QFETCH(bool, tid);
        QFETCH(bool, user);
        QFETCH(bool, pwd);
        QFETCH(bool, match);
        QFETCH(QString, mode);
        QFETCH(QString, content);
        QFETCH(QByteArray, data);
        ConnectSim();
        SetSingle(true);
        m_host->modal = [&](QDialog& d) {
            auto& dlg = dynamic_cast<DlgCustom&>(d);
            Child<QCheckBox>(&dlg, "m_checkReadTID")->setChecked(tid);
            Child<QCheckBox>(&dlg, "m_checkReadUser")->setChecked(user);
            Child<QCheckBox>(&dlg, "m_checkReadPWD")->setChecked(pwd);
            Child<QCheckBox>(&dlg, "m_checkMatchRead")->setChecked(match);
            Child<QComboBox>(&dlg, "m_comboReadMode")->setCurrentText(mode);
            Child<QLineEdit>(&dlg, "m_editTidLength")->setText(QStringLiteral("8"));
            Child<QLineEdit>(&dlg, "m_editMatchContent")->setText(content);
            dlg.accept();
            return dlg.result();
        };
        m_sim->ClearReceivedFrames();
        Button("m_btnCustomRead")->click();
        QCOMPARE(m_host->modalTitles, QStringList{"CustomRead"});
        QCOMPARE(Status(), QStringLiteral("Custom Reading..."));
        QCOMPARE(LastRequestData(*m_sim, 0x10).toHex(), data);
    }

    void customReadDefaultsAndNothingTicked() {
        DlgCustom dlg;
        CustomReadParams params;
        dlg.m_pParams = &params;
        QVERIFY(!Child<QLineEdit>(&dlg, "m_editTidLength")->isEnabled());  // Auto
        dlg.accept();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(params.bReadTID, 1);
        QCOMPARE(params.bReadUser, 1);
        QCOMPARE(params.bReadPWD, 1);
        QCOMPARE(params.bMatchRead, 0);
        QCOMPARE(params.nReadMode, 0);
        QCOMPARE(params.nTidLength, 6);
        QCOMPARE(params.nUserStart, 0);
        QCOMPARE(params.nUserLength, 6);
        QCOMPARE(params.nPwdStart, 0);
        QCOMPARE(params.nPwdLength, 4);
        QCOMPARE(params.nMatchType, 1);
        QCOMPARE(params.nMatchStart, 0);
        QVERIFY(params.strMatchContent.isEmpty());

        // Nothing ticked: no read, no status change; Cancel: nothing either.
        ConnectSim();
        m_sim->ClearReceivedFrames();
        m_host->modal = [](QDialog& d) {
            for (const char* name :
                 {"m_checkReadTID", "m_checkReadUser", "m_checkReadPWD", "m_checkMatchRead"})
                Child<QCheckBox>(&d, name)->setChecked(false);
            d.accept();
            return d.result();
        };
        Button("m_btnCustomRead")->click();
        m_host->modal = nullptr;
        Button("m_btnCustomRead")->click();
        QCOMPARE(m_host->modalTitles.size(), 2);
        QCOMPARE(Status(), QStringLiteral("TCP Connect OK."));
        int reads = 0;
        LastRequestData(*m_sim, 0x10, &reads);
        QCOMPARE(reads, 0);

        QCOMPARE(ParseDecimal(QStringLiteral("  -1")), -1);
        QCOMPARE(ParseDecimal(QStringLiteral("30abc")), 30);
        QCOMPARE(ParseDecimal(QStringLiteral("abc")), 0);
        QCOMPARE(ParseDecimal(QString()), 0);
    }

    // ---- write dialog

    void writeReachesSimulatedTag() {
        ConnectSim();
        SetSingle(true);
        Button("m_btnReadTID")->click();
        QVERIFY(WaitRows(kSimTags));
        QVERIFY(QTest::qWaitFor([&] { return Rows() && Status() == "Reading Stopped"; }, 5000));
        auto* view = Child<QTableView>(m_dlg.get(), "m_listTags");
        view->selectRow(0);
        const QString epc = QString::fromStdString(m_dlg->TagModel().RowAt(0).epc);
        const QString tid = QString::fromStdString(m_dlg->TagModel().RowAt(0).tid);
        // The boxes change after the read: the write keeps the read's mask.
        Child<QCheckBox>(m_dlg.get(), "m_checkAnt2")->setChecked(true);

        // The simulated tags carry an access password: the user types it.
        const QString accessPassword = AccessPassword(epc);
        QCOMPARE(accessPassword.size(), 8);
        const QString newEpc = QStringLiteral("1111222233334444AAAABBBB");
        bool firstFailed = false;
        m_host->modal = [&](QDialog& d) {
            auto& dlg = dynamic_cast<DlgWrite&>(d);
            auto* password = Child<QLineEdit>(&dlg, "m_editPassword");
            // The row's EPC and TID, read-only; the factory password 0, masked.
            if (Child<QPlainTextEdit>(&dlg, "m_editMatchEPC")->toPlainText() != epc) return -1;
            if (Child<QPlainTextEdit>(&dlg, "m_editMatchTID")->toPlainText() != tid) return -1;
            if (Child<QPlainTextEdit>(&dlg, "m_editMatchEPC")->isEnabled()) return -1;
            if (password->text() != "00000000" || password->maxLength() != 8) return -1;
            if (password->echoMode() != QLineEdit::Password) return -1;
            Child<QCheckBox>(&dlg, "m_checkShowPassword")->setChecked(true);
            if (password->echoMode() != QLineEdit::Normal) return -1;
            if (!Child<QRadioButton>(&dlg, "m_radioMatchEPC")->isChecked()) return -1;
            if (!Child<QRadioButton>(&dlg, "m_radioWriteEPC")->isChecked()) return -1;

            // A seven-character password fails and the dialog stays open.
            password->setText(QStringLiteral("0000000"));
            Child<QPlainTextEdit>(&dlg, "m_editData")->setPlainText(newEpc);
            dlg.accept();
            firstFailed =
                Child<QLabel>(&dlg, "m_staticStatus")->text().startsWith("Write failed: ") &&
                dlg.result() != QDialog::Accepted;
            password->setText(accessPassword);
            dlg.accept();
            return dlg.result();
        };
        m_sim->ClearReceivedFrames();
        m_dlg->OnWriteTag();
        QCOMPARE(m_host->modalTitles, QStringList{"WriteEPC"});
        QVERIFY(firstFailed);
        QCOMPARE(m_host->modalResults, QList<int>{QDialog::Accepted});  // closed on success
        const QByteArray write = LastRequestData(*m_sim, 0x11);
        QVERIFY(!write.isEmpty());
        QCOMPARE(static_cast<uint8_t>(write[0]), uint8_t(0x01));  // the read's mask

        bool found = false;
        const QByteArray wanted = QByteArray::fromHex(newEpc.toLatin1());
        m_sim->WithDevice([&](DeviceState& d) {
            for (const auto& tag : d.tags) {
                const auto e = tag.Epc();
                if (QByteArray(reinterpret_cast<const char*>(e.data()), int(e.size())) == wanted)
                    found = true;
            }
        });
        QVERIFY(found);

        // The answer: what was written, the row shows it at once, and a
        // read-back confirms it.
        QCOMPARE(QString::fromStdString(m_dlg->TagModel().RowAt(0).epc), newEpc);
        QVERIFY2(Status().startsWith("Tag written: its EPC is now " + newEpc),
                 qPrintable(Status()));
        QVERIFY2(WaitReadBackAnswer(), qPrintable(Status()));
        QCOMPARE(Status(), "Tag written: its EPC is now " + newEpc + ", verified by a read-back");
        // The read-back added no rows.
        QCOMPARE(Rows(), kSimTags);
    }

    void writeDialogShowsWhatGs1InputEncodesTo() {
        DlgWrite dlg;
        dlg.m_strEPC = QStringLiteral("E200");
        dlg.Initialize();
        auto* data = Child<QPlainTextEdit>(&dlg, "m_editData");
        auto* filter = Child<QSpinBox>(&dlg, "m_spinFilter");
        auto* scheme = Child<QComboBox>(&dlg, "m_comboScheme");
        auto* prefix = Child<QSpinBox>(&dlg, "m_spinPrefixLength");
        auto* encoded = Child<QLabel>(&dlg, "m_staticEncoded");
        // Defaults: every choice automatic; nothing to show for hex, and the
        // choices are off while the text is hex.
        QCOMPARE(filter->text(), QStringLiteral("auto"));
        QCOMPARE(prefix->text(), QStringLiteral("auto"));
        QCOMPARE(scheme->currentIndex(), 0);
        QVERIFY(scheme->findText(QStringLiteral("SGTIN-198")) > 0);
        QVERIFY(scheme->findText(QStringLiteral("SSCC+")) > 0);
        data->setPlainText(QStringLiteral("1111222233334444"));
        QCOMPARE(encoded->text(), QString());
        QVERIFY(!filter->isEnabled() && !scheme->isEnabled() && !prefix->isEnabled());
        struct Case {
            const char* text;
            int filter;  // -1: auto
            const char* scheme;
            int prefix;  // 5: auto
            bool user;   // the user bank chosen
            const char* shown;
        } cases[] = {
            {"urn:epc:tag:sgtin-96:3.0614141.812345.6789", -1, "", 5, false,
             "EPC 3074257BF7194E4000001A85 (SGTIN-96, 6 words, PC length bits 3000)"},
            {"urn:epc:id:sgtin:0614141.812345.6789", 1, "SGTIN-198", 5, false,
             "EPC 3634257BF7194E5B3770E4000000000000000000000000000000 (SGTIN-198, 13 words, PC "
             "length bits 6800)"},
            {"(01)80614141123458(21)6789", 3, "", 7, false,
             "EPC 3074257BF7194E4000001A85 (SGTIN-96, 6 words, PC length bits 3000)"},
            // Refusals show the codec's reason.
            {"urn:epc:tag:sgtin-96:8.0614141.812345.6789", -1, "", 5, false, "filter"},
            {"(01)80614141123458(21)6789", 3, "", 3, false, "company prefix length"},
            {"urn:epc:tag:sgtin-96:3.0614141.812345.6789", -1, "", 5, true, "EPC bank only"},
        };
        for (const Case& c : cases) {
            Child<QRadioButton>(&dlg, c.user ? "m_radioWriteUser" : "m_radioWriteEPC")
                ->setChecked(true);
            filter->setValue(c.filter);
            const int index = c.scheme[0] ? scheme->findText(QString::fromLatin1(c.scheme)) : 0;
            QVERIFY(index >= 0);
            scheme->setCurrentIndex(index);
            prefix->setValue(c.prefix);
            data->setPlainText(QString::fromLatin1(c.text));
            QVERIFY(filter->isEnabled() && scheme->isEnabled() && prefix->isEnabled());
            QVERIFY2(encoded->text().contains(QString::fromLatin1(c.shown)),
                     qPrintable(QStringLiteral("%1: %2").arg(c.text, encoded->text())));
        }
    }

    void writeGs1UriReachesSimulatedTag() {
        ConnectSim();
        SetSingle(true);
        Button("m_btnReadEPC")->click();
        QVERIFY(WaitRows(kSimTags));
        QVERIFY(QTest::qWaitFor([&] { return Rows() && Status() == "Reading Stopped"; }, 5000));
        Child<QTableView>(m_dlg.get(), "m_listTags")->selectRow(0);
        const QString epc = QString::fromStdString(m_dlg->TagModel().RowAt(0).epc);
        QCOMPARE(QString::fromStdString(m_dlg->TagModel().RowAt(0).gs1), QString());
        const QString password = AccessPassword(epc);
        QCOMPARE(password.size(), 8);
        // An SGTIN-198: 13 words where the tag had 6, so the write must size
        // the PC word afresh for the reader to report the whole EPC.
        const QString uri = QStringLiteral("urn:epc:id:sgtin:0614141.812345.6789");
        const QString hex = QStringLiteral("3634257BF7194E5B3770E4000000000000000000000000000000");
        int refusedWrites = -1;
        QString refusal;
        m_host->modal = [&](QDialog& d) {
            auto& dlg = dynamic_cast<DlgWrite&>(d);
            Child<QLineEdit>(&dlg, "m_editPassword")->setText(password);
            // Refused by the codec: nothing is sent and the dialog stays.
            Child<QPlainTextEdit>(&dlg, "m_editData")
                ->setPlainText(QStringLiteral("urn:epc:tag:sgtin-96:3.0614141.812345.06789"));
            m_sim->ClearReceivedFrames();
            dlg.accept();
            LastRequestData(*m_sim, 0x11, &refusedWrites);
            refusal = Child<QLabel>(&dlg, "m_staticStatus")->text();
            if (dlg.result() == QDialog::Accepted) return -1;
            Child<QSpinBox>(&dlg, "m_spinFilter")->setValue(1);
            auto* scheme = Child<QComboBox>(&dlg, "m_comboScheme");
            scheme->setCurrentIndex(scheme->findText(QStringLiteral("SGTIN-198")));
            Child<QPlainTextEdit>(&dlg, "m_editData")->setPlainText(uri);
            dlg.accept();
            return dlg.result();
        };
        m_dlg->OnWriteTag();
        QCOMPARE(refusedWrites, 0);
        QVERIFY2(refusal.startsWith("Not written: "), qPrintable(refusal));
        QCOMPARE(m_host->modalResults, QList<int>{QDialog::Accepted});
        // The tag holds the encoded EPC, sized by its PC word.
        uint16_t pc = 0;
        QByteArray written;
        m_sim->WithDevice([&](DeviceState& d) {
            for (const auto& tag : d.tags) {
                const auto e = tag.Epc();
                const QByteArray bytes(reinterpret_cast<const char*>(e.data()), int(e.size()));
                if (bytes.toHex().toUpper().startsWith("3634")) {
                    written = bytes.toHex().toUpper();
                    pc = static_cast<uint16_t>(tag.epcBank[2] << 8 | tag.epcBank[3]);
                }
            }
        });
        QCOMPARE(QString::fromLatin1(written), hex);
        QCOMPARE(pc >> 11, 13);
        // The row shows the new EPC and its name; a read-back sees it whole.
        QCOMPARE(QString::fromStdString(m_dlg->TagModel().RowAt(0).epc), hex);
        QCOMPARE(QString::fromStdString(m_dlg->TagModel().RowAt(0).gs1), uri);
        QVERIFY2(WaitReadBackAnswer(), qPrintable(Status()));
        QCOMPARE(Status(), QStringLiteral("Tag written: its EPC is now %1 (%2), verified by a "
                                          "read-back")
                               .arg(hex, uri));
        QVERIFY(!Child<QTableView>(m_dlg.get(), "m_listTags")->isColumnHidden(TagListModel::kGs1));
    }

    void writeTagInert() {
        m_host->modal = [](QDialog&) { return 1; };
        m_dlg->OnWriteTag();  // no row selected
        m_dlg->HandleReport(Report(QString(), QStringLiteral("E280")));
        m_dlg->FlushReports();
        Child<QTableView>(m_dlg.get(), "m_listTags")->selectRow(0);
        m_dlg->OnWriteTag();  // the row's EPC is empty
        m_dlg->HandleReport(Report(QStringLiteral("E200"), QStringLiteral("E280")));
        m_dlg->FlushReports();
        Child<QTableView>(m_dlg.get(), "m_listTags")->selectRow(1);
        m_dlg->m_bReading = true;
        m_dlg->OnWriteTag();  // during a continuous read
        QVERIFY(m_host->modalTitles.isEmpty());
        m_dlg->m_bReading = false;
        // Write is offered only where it can work: connected, no read
        // running, a tag row selected.
        auto* action = Child<QAction>(m_dlg.get(), "m_actionWriteTag");
        QVERIFY(!action->isEnabled());  // not connected
        ConnectSim();
        QVERIFY(action->isEnabled());
        QVERIFY(Enabled("m_btnWrite"));
        Child<QTableView>(m_dlg.get(), "m_listTags")->selectRow(0);  // no EPC
        QVERIFY(!action->isEnabled());
        QVERIFY(!Enabled("m_btnWrite"));
        Child<QTableView>(m_dlg.get(), "m_listTags")->selectRow(1);
        // From the button, the Tags menu and the list's own menu alike.
        Button("m_btnWrite")->click();
        QCOMPARE(m_host->modalTitles, QStringList{"WriteEPC"});
        m_host->modalTitles.clear();
        auto* tagsMenu = Child<QMenu>(m_dlg.get(), "m_menuTagsBar");
        QVERIFY(tagsMenu->actions().contains(action));
        // The list's context menu holds the one item "WriteTag".
        auto* menu = Child<QMenu>(m_dlg.get(), "m_menuTags");
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions()[0]->text(), QStringLiteral("WriteTag"));
        QCOMPARE(Child<QTableView>(m_dlg.get(), "m_listTags")->contextMenuPolicy(),
                 Qt::CustomContextMenu);
        menu->actions()[0]->trigger();
        QCOMPARE(m_host->modalTitles, QStringList{"WriteEPC"});
    }

    void writeByTidWithoutMatchTid() {
        // MatchTID on a row without TID passes the empty text as matchHex:
        // the library then sends no match filter.
        ConnectSim();
        DlgWrite dlg;
        dlg.m_strConnect = g_strConnect;
        dlg.m_strEPC = QStringLiteral("E200");
        dlg.Initialize();
        Child<QRadioButton>(&dlg, "m_radioMatchTID")->setChecked(true);
        Child<QRadioButton>(&dlg, "m_radioWriteUser")->setChecked(true);
        QVERIFY(Child<QRadioButton>(&dlg, "m_radioMatchTID")->isChecked());  // independent groups
        QVERIFY(Child<QRadioButton>(&dlg, "m_radioWriteUser")->isChecked());
        Child<QPlainTextEdit>(&dlg, "m_editData")->setPlainText(QStringLiteral("ABCD"));
        m_sim->ClearReceivedFrames();
        // Enter in the data box confirms (the box does not keep Enter).
        QTest::keyClick(Child<QPlainTextEdit>(&dlg, "m_editData"), Qt::Key_Return);
        int writes = 0;
        LastRequestData(*m_sim, 0x11, &writes);
        QCOMPARE(writes, 1);
    }

    // ---- the list: antenna and RSSI, sorting, filter, Clear

    void antennaAndRssiOfTheLatestRead() {
        m_dlg->HandleReport(Report(QStringLiteral("E200"), {}, QStringLiteral("t1"), 2, 180));
        m_dlg->HandleReport(Report(QStringLiteral("E200"), {}, QStringLiteral("t2"), 4, 210));
        QCOMPARE(Rows(), 1);
        const TagListModel::Row& row = m_dlg->TagModel().RowAt(0);
        QCOMPARE(row.count, 2u);
        QCOMPARE(row.antenna, 4);
        QCOMPARE(row.rssi, 210);
        QAbstractItemModel* shown = Child<QTableView>(m_dlg.get(), "m_listTags")->model();
        QCOMPARE(shown->index(0, TagListModel::kAntenna).data().toString(), QStringLiteral("4"));
        QCOMPARE(shown->index(0, TagListModel::kRssi).data().toString(), QStringLiteral("210"));
    }

    void simulatorReadsFillAntennaRssiAndThePlot() {
        ConnectSim();
        for (int a = 1; a <= 4; ++a)
            Child<QCheckBox>(m_dlg.get(), QStringLiteral("m_checkAnt%1").arg(a))->setChecked(true);
        SetSingle(false);
        Button("m_btnReadEPC")->click();
        QVERIFY(WaitRows(kSimTags));
        const TagListModel& model = m_dlg->TagModel();
        for (int r = 0; r < model.rowCount(); ++r) {
            QVERIFY(model.RowAt(r).antenna >= 1 && model.RowAt(r).antenna <= 4);
            QVERIFY(model.RowAt(r).rssi > 0);
        }
        // The continuous read visits the antennas in turn: one line each.
        RatePlot& plot = m_dlg->RatePlotWidget();
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         m_dlg->FlushReports();
                         m_dlg->OnTimer();
                         return plot.LineNames().size() >= 2;
                     },
                     10000),
                 qPrintable(plot.LineNames().join(',')));
        for (const QString& name : plot.LineNames())
            QVERIFY2(QStringList({"Ant 1", "Ant 2", "Ant 3", "Ant 4"}).contains(name),
                     qPrintable(name));
        QVERIFY(plot.chart()->legend()->isVisible());
        Button("m_btnStop")->click();
    }

    // The shown order of one column, top to bottom.
    QStringList ShownColumn(int column) {
        m_dlg->FlushReports();
        QAbstractItemModel* shown = Child<QTableView>(m_dlg.get(), "m_listTags")->model();
        QStringList texts;
        for (int r = 0; r < shown->rowCount(); ++r)
            texts << shown->index(r, column).data().toString();
        return texts;
    }

    void sortByAnyColumnNumbersAsNumbers() {
        auto add = [&](const char* epc, int times, int rssi) {
            for (int i = 0; i < times; ++i)
                m_dlg->HandleReport(Report(QString::fromLatin1(epc), {}, {}, 1, rssi));
        };
        add("E201", 2, 150);
        add("E202", 10, 220);
        add("E203", 9, 190);
        QCOMPARE(ShownColumn(TagListModel::kEPC), QStringList({"E201", "E202", "E203"}));
        auto* view = Child<QTableView>(m_dlg.get(), "m_listTags");
        view->sortByColumn(TagListModel::kCount, Qt::DescendingOrder);
        QCOMPARE(ShownColumn(TagListModel::kEPC), QStringList({"E202", "E203", "E201"}));
        view->sortByColumn(TagListModel::kRssi, Qt::AscendingOrder);
        QCOMPARE(ShownColumn(TagListModel::kEPC), QStringList({"E201", "E203", "E202"}));
        view->sortByColumn(TagListModel::kEPC, Qt::DescendingOrder);
        QCOMPARE(ShownColumn(TagListModel::kEPC), QStringList({"E203", "E202", "E201"}));

        // The order follows new reads.
        view->sortByColumn(TagListModel::kCount, Qt::DescendingOrder);
        add("E201", 20, 150);
        QCOMPARE(ShownColumn(TagListModel::kEPC), QStringList({"E201", "E202", "E203"}));

        // Write Tag takes the row under the selection, not the list's row.
        view->selectRow(1);
        QString epcInDialog;
        m_host->modal = [&](QDialog& d) {
            epcInDialog = Child<QPlainTextEdit>(&d, "m_editMatchEPC")->toPlainText();
            return int(QDialog::Rejected);
        };
        m_dlg->OnWriteTag();
        QCOMPARE(epcInDialog, QStringLiteral("E202"));
    }

    void filterByEpcOrTid() {
        m_dlg->HandleReport(Report(QStringLiteral("E200AA"), QStringLiteral("E2801111")));
        m_dlg->HandleReport(Report(QStringLiteral("E200BB"), QStringLiteral("E2802222")));
        m_dlg->HandleReport(Report(QStringLiteral("300CCC"), QStringLiteral("E2803333")));
        auto* filter = Child<QLineEdit>(m_dlg.get(), "m_editFilter");
        QVERIFY(!filter->placeholderText().isEmpty());
        struct Case {
            const char* text;
            QStringList epcs;
        } cases[] = {
            {"bb", {"E200BB"}},  // EPC, any case
            {"e200", {"E200AA", "E200BB"}},
            {"3333", {"300CCC"}},  // TID
            {"E280", {"E200AA", "E200BB", "300CCC"}},
            {"zz", {}},
            {"", {"E200AA", "E200BB", "300CCC"}},
        };
        for (const Case& c : cases) {
            filter->setText(QString::fromLatin1(c.text));
            QCOMPARE(ShownColumn(TagListModel::kEPC), c.epcs);
            const QString count = c.text[0]
                                      ? QStringLiteral("Tags: 3 (%1 shown)").arg(c.epcs.size())
                                      : QStringLiteral("Tags: 3");
            QCOMPARE(Text("m_staticTagCount"), count);
        }
        // New reads are filtered as they come.
        filter->setText(QStringLiteral("E200"));
        m_dlg->HandleReport(Report(QStringLiteral("E200DD")));
        m_dlg->HandleReport(Report(QStringLiteral("400EEE")));
        QCOMPARE(ShownColumn(TagListModel::kEPC), QStringList({"E200AA", "E200BB", "E200DD"}));
        QCOMPARE(Rows(), 5);
    }

    void clearEmptiesListAndPlot() {
        m_host->manualClock = true;
        m_host->tick = 50000;
        m_dlg->Rate().Start(m_host->tick);
        for (int i = 0; i < 3; ++i) m_dlg->HandleReport(Report(QStringLiteral("E20%1").arg(i)));
        m_dlg->FlushReports();
        m_host->tick += 1000;
        m_dlg->OnTimer();
        QCOMPARE(m_dlg->RatePlotWidget().LineNames(), QStringList{"Ant 1"});
        QVERIFY(!m_dlg->RatePlotWidget().chart()->legend()->isVisible());  // one antenna
        Button("m_btnClear")->click();
        QCOMPARE(Rows(), 0);
        QCOMPARE(Text("m_staticTagCount"), QStringLiteral("Tags: 0"));
        QVERIFY(m_dlg->RatePlotWidget().LineNames().isEmpty());
    }

    // ---- the window: size, columns, remembered layout

    void defaultSizeShowsEveryColumn() {
        QCOMPARE(m_dlg->size(),
                 QSize(ZarnReaderDemoDlg::kDefaultWidth, ZarnReaderDemoDlg::kDefaultHeight));
        QCOMPARE(m_dlg->size(), QSize(1280, 720));
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
        auto* view = Child<QTableView>(m_dlg.get(), "m_listTags");
        QHeaderView* header = view->horizontalHeader();
        for (int c = 0; c < TagListModel::kColumns; ++c)
            QVERIFY2(
                header->sectionViewportPosition(c) + header->sectionSize(c) <=
                    view->viewport()->width(),
                qPrintable(QStringLiteral("column %1 ends at %2 of %3")
                               .arg(c)
                               .arg(header->sectionViewportPosition(c) + header->sectionSize(c))
                               .arg(view->viewport()->width())));
        QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    }

    void remembersSizeAndColumnWidths() {
        m_dlg->RememberLayout();  // nothing remembered yet: the defaults stay
        QCOMPARE(m_dlg->size(), QSize(1280, 720));
        m_dlg->resize(1100, 650);
        auto* view = Child<QTableView>(m_dlg.get(), "m_listTags");
        view->setColumnWidth(TagListModel::kTID, 321);
        m_dlg.reset();  // remembers

        m_dlg = std::make_unique<ZarnReaderDemoDlg>();
        // Only a dialog that asks for the remembered layout gets it.
        QVERIFY(Child<QTableView>(m_dlg.get(), "m_listTags")->columnWidth(TagListModel::kTID) !=
                321);
        m_dlg->RememberLayout();
        QCOMPARE(m_dlg->size(), QSize(1100, 650));
        QCOMPARE(Child<QTableView>(m_dlg.get(), "m_listTags")->columnWidth(TagListModel::kTID),
                 321);
    }

    void statusTextsInAStatusBar() {
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
        for (const char* label : {"m_staticStatus", "m_staticTime", "m_staticRate",
                                  "m_staticTagCount", "m_staticConnState"})
            QVERIFY2(qobject_cast<QStatusBar*>(Child<QLabel>(m_dlg.get(), label)->parentWidget()),
                     label);
        auto* list = Child<QTableView>(m_dlg.get(), "m_listTags");
        auto* antennas = Child<QWidget>(m_dlg.get(), "groupReadControl");
        const QRect listBefore = list->geometry();
        const QRect antennasBefore = antennas->geometry();
        // Texts long and short, one after the other: nothing else moves.
        for (const QString& text :
             {QStringLiteral("Connection lost: no answer from the reader's host for 20 s (at the "
                             "network level) and a good deal more text than fits in one line of "
                             "any status bar at all"),
              QStringLiteral("Stop OK"), QString()}) {
            Child<QLabel>(m_dlg.get(), "m_staticStatus")->setText(text);
            QApplication::processEvents();
            QCOMPARE(list->geometry(), listBefore);
            QCOMPARE(antennas->geometry(), antennasBefore);
        }
        QVERIFY(!Child<QLabel>(m_dlg.get(), "m_staticStatus")->wordWrap());
    }

    // Right edges of the columns in the list's viewport.
    QString ColumnsOutOfView(const QList<int>& columns) {
        auto* view = Child<QTableView>(m_dlg.get(), "m_listTags");
        QHeaderView* header = view->horizontalHeader();
        QStringList out;
        for (int c : columns) {
            if (view->isColumnHidden(c)) {
                out << QStringLiteral("%1 hidden").arg(c);
                continue;
            }
            const int right = header->sectionViewportPosition(c) + header->sectionSize(c);
            if (right > view->viewport()->width())
                out << QStringLiteral("%1 ends at %2 of %3")
                           .arg(c)
                           .arg(right)
                           .arg(view->viewport()->width());
        }
        return out.join(QStringLiteral("; "));
    }

    void columnsHideEmptyFitContentAndComeBackFromTheMenu() {
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
        auto* view = Child<QTableView>(m_dlg.get(), "m_listTags");
        const QString epc = QStringLiteral("E2801130200020A1B2C3D4E5");
        m_dlg->HandleReport(Report(epc, {}, QStringLiteral("2026-12-17 16:30:00.123")));
        m_dlg->FlushReports();
        // EPC reads of no GS1 EPC: TID, UserData, PWD and GS1 hidden, the
        // others shown.
        for (int c = 0; c < TagListModel::kColumns; ++c) {
            const bool empty = c == TagListModel::kTID || c == TagListModel::kUserData ||
                               c == TagListModel::kPWD || c == TagListModel::kGs1;
            QCOMPARE(view->isColumnHidden(c), empty);
        }
        // Fitted to their content: the EPC whole, the RSSI heading whole.
        const QFontMetrics metrics = view->fontMetrics();
        QVERIFY(view->columnWidth(TagListModel::kEPC) >= metrics.horizontalAdvance(epc));
        QVERIFY(view->columnWidth(TagListModel::kRssi) >=
                view->horizontalHeader()->fontMetrics().horizontalAdvance(
                    QStringLiteral("RSSI (0-255)")));
        // The column menu brings a hidden one back, and the choice holds.
        auto* menu = Child<QMenu>(m_dlg.get(), "m_menuColumns");
        QCOMPARE(menu->actions().size(), int(TagListModel::kColumns));
        QAction* tid = menu->actions()[TagListModel::kTID];
        QCOMPARE(tid->text(), QStringLiteral("TID"));
        QVERIFY(!tid->isChecked());
        tid->trigger();
        QVERIFY(!view->isColumnHidden(TagListModel::kTID));
        m_dlg->HandleReport(Report(QStringLiteral("E2")));
        m_dlg->FlushReports();
        QVERIFY(!view->isColumnHidden(TagListModel::kTID));
        menu->actions()[TagListModel::kCount]->trigger();
        QVERIFY(view->isColumnHidden(TagListModel::kCount));
        // A new tag with a TID: the column would show by itself anyway.
        m_dlg->HandleReport(Report(QStringLiteral("E3"), QStringLiteral("E280")));
        m_dlg->FlushReports();
        QVERIFY(view->isColumnHidden(TagListModel::kCount));  // the user's choice holds
        // A GS1 EPC brings the GS1 column, its URI whole.
        QVERIFY(view->isColumnHidden(TagListModel::kGs1));
        m_dlg->HandleReport(Report(QStringLiteral("3074257BF7194E4000001A85")));
        m_dlg->FlushReports();
        QVERIFY(!view->isColumnHidden(TagListModel::kGs1));
        QVERIFY(view->columnWidth(TagListModel::kGs1) >=
                metrics.horizontalAdvance(QStringLiteral("urn:epc:id:sgtin:0614141.812345.6789")));
    }

    void narrowWindowShowsTheNumbersAndTime() {
        m_dlg->resize(800, 600);
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
        QCOMPARE(m_dlg->size(), QSize(800, 600));
        // An EPC and TID read of more tags than the list shows at once: the
        // two long columns give up room, the scroll bar takes its own.
        for (int i = 0; i < 40; ++i)
            m_dlg->HandleReport(
                Report(QStringLiteral("E2801130200020A1B2C3D4%1").arg(i, 2, 10, QLatin1Char('0')),
                       QStringLiteral("E2801130200020A1B2C3D4E5F60718"),
                       QStringLiteral("2026-12-17 16:30:00.123")));
        m_dlg->FlushReports();
        QApplication::processEvents();
        auto* view = Child<QTableView>(m_dlg.get(), "m_listTags");
        QCOMPARE(view->textElideMode(), Qt::ElideMiddle);
        QVERIFY(!view->isColumnHidden(TagListModel::kTID));
        const QString out =
            ColumnsOutOfView({TagListModel::kEPC, TagListModel::kTID, TagListModel::kCount,
                              TagListModel::kAntenna, TagListModel::kRssi, TagListModel::kTime});
        QVERIFY2(out.isEmpty(), qPrintable(out));
    }

    void lastConnectionStringRemembered() {
        m_dlg->RememberLayout();
        ConnectSim();
        m_dlg.reset();
        ZRCloseAllConnect();
        m_dlg = std::make_unique<ZarnReaderDemoDlg>();
        m_dlg->SetHost(m_host.get());
        m_dlg->RememberLayout();
        auto* combo = Child<QComboBox>(m_dlg.get(), "m_comboConnect");
        QCOMPARE(combo->currentText(), m_address);
        QCOMPARE(combo->itemText(0), m_address);
        ConnectSim();  // and it connects as it did
        // A connection that failed is not remembered.
        Button("m_btnDisconnect")->click();
        combo->setEditText(QStringLiteral("127.0.0.1:1"));
        Button("m_btnConnect")->click();
        m_dlg.reset();
        m_dlg = std::make_unique<ZarnReaderDemoDlg>();
        m_dlg->RememberLayout();
        QCOMPARE(Child<QComboBox>(m_dlg.get(), "m_comboConnect")->currentText(), m_address);
    }

    // ---- the link: a reader that goes away

    void lostLinkEnablesConnectAgain() {
        ConnectSim();
        SetSingle(false);
        Button("m_btnReadEPC")->click();
        QVERIFY(WaitRows(kSimTags));
        const int port = m_address.mid(m_address.lastIndexOf(QLatin1Char(':')) + 1).toInt();
        m_sim.reset();  // the reader goes away
        QVERIFY2(QTest::qWaitFor([&] { return Enabled("m_btnConnect"); }, 10000),
                 qPrintable(Status()));
        QCOMPARE(Status(), QStringLiteral("Connection lost: the reader closed the connection (or "
                                          "the serial line or USB device went away)"));
        QCOMPARE(Text("m_staticConnState"), QStringLiteral("Not connected!"));
        QVERIFY(!Enabled("m_btnConfig"));
        CheckReadButtons(false);
        QVERIFY(!m_dlg->m_bReading);
        // The rate starts afresh: nothing of the lost link counts later.
        QVERIFY(!m_dlg->Rate().Running());
        QCOMPARE(m_dlg->Rate().Total(), quint64(0));
        QVERIFY(Text("m_staticRate").isEmpty());
        // The connection was closed: the same name can be opened again.
        QCOMPARE(ZRGetLinkState(m_address.toLatin1().constData(), nullptr), int(ZR_LINK_NOT_OPEN));
        zarn::sim::Options options;
        m_sim = std::make_unique<Simulator>(options);
        QCOMPARE(m_sim->ListenTcp("127.0.0.1", port), port);
        ConnectSim();
        CheckReadButtons(true);
    }

    // ---- words for failures, units, titles

    void refusalsInWords() {
        ConnectSim();
        SetSingle(true);
        Button("m_btnReadEPC")->click();
        QVERIFY(WaitRows(kSimTags));
        QString epc, wrong;
        m_sim->WithDevice([&](DeviceState& d) {
            const auto& tag = d.tags[0];
            epc = QByteArray(reinterpret_cast<const char*>(tag.Epc().data()), int(tag.Epc().size()))
                      .toHex()
                      .toUpper();
            const QString password =
                QByteArray(reinterpret_cast<const char*>(tag.reserved.data() + 4), 4)
                    .toHex()
                    .toUpper();
            wrong = password == "12345678" ? "87654321" : "12345678";
        });
        QVERIFY(QTest::qWaitFor([&] { return Status() == "Reading Stopped"; }, 5000));
        DlgWrite write;
        write.m_strConnect = g_strConnect;
        write.m_strEPC = epc;
        write.Initialize();
        Child<QLineEdit>(&write, "m_editPassword")->setText(wrong);
        Child<QPlainTextEdit>(&write, "m_editData")->setPlainText(QStringLiteral("1234"));
        QVERIFY(!Child<QPlainTextEdit>(&write, "m_editData")->placeholderText().isEmpty());
        auto status = [&] { return Child<QLabel>(&write, "m_staticStatus")->text(); };
        // Another reader's status is its own: the number, and where to look.
        write.accept();
        QCOMPARE(status(), QStringLiteral("Write failed: refused by the reader, status 2 (see the "
                                          "reader's manual)"));
        // The built-in simulator's codes are ours: by name.
        SetSimulatorStatusNames(true);
        write.accept();
        QCOMPARE(status(), QStringLiteral("Write failed: refused by the reader: wrong access "
                                          "password (status 2)"));
        QVERIFY(write.result() != QDialog::Accepted);
    }

    void dialogsNameUnitsAndRanges() {
        DlgCustom custom;
        QCOMPARE(custom.windowTitle(), QStringLiteral("CustomRead"));
        for (const char* label : {"label_0_right", "label_1_right", "label_2_right"})
            QCOMPARE(Child<QLabel>(&custom, label)->text(), QStringLiteral("Length (words)"));
        QCOMPARE(Child<QLabel>(&custom, "label_1_left")->text(), QStringLiteral("Start (word)"));
        QCOMPARE(Child<QLabel>(&custom, "label_3_right")->text(), QStringLiteral("Start (bit)"));
        QCOMPARE(Child<QLineEdit>(&custom, "m_editUserLength")->placeholderText(),
                 QStringLiteral("0-255"));
        QVERIFY(Child<QLineEdit>(&custom, "m_editMatchContent")->placeholderText().contains("hex"));

        DlgConf conf;
        QCOMPARE(conf.windowTitle(), QStringLiteral("Config"));
        QVERIFY(Child<QGroupBox>(&conf, "groupAntPower")->title().contains("dBm"));
        QCOMPARE(Child<QLineEdit>(&conf, "m_editPower7")->placeholderText(), QStringLiteral("dBm"));
        QVERIFY(Child<QLineEdit>(&conf, "m_editPower7")->toolTip().contains("0-33"));

        DlgWrite write;
        QCOMPARE(write.windowTitle(), QStringLiteral("WriteEPC"));
    }

    // ---- the program without a display

    void helpAndVersionWithoutADisplay() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        auto run = [&](const QStringList& args, QString* out, QString* err) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(ZARN_DEMO_PATH), args);
            if (!p.waitForFinished(30000)) {
                p.kill();
                p.waitForFinished();
                return -1000;  // waited 30 s for the program
            }
            *out = QString::fromLocal8Bit(p.readAllStandardOutput());
            *err = QString::fromLocal8Bit(p.readAllStandardError());
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -p.exitCode() - 1;
        };
        QString out, err;
        QCOMPARE(run({QStringLiteral("--help")}, &out, &err), 0);
        for (const char* option : {"--sim", "--read", "--screenshot", "--version"})
            QVERIFY2(out.contains(QLatin1String(option)), qPrintable(out));
        QCOMPARE(run({QStringLiteral("--version")}, &out, &err), 0);
        QCOMPARE(out.trimmed(), QStringLiteral("ZarnReaderDemo " ZR_API_VERSION_STRING));
        QCOMPARE(run({}, &out, &err), 1);
        QCOMPARE(err.trimmed().count(QLatin1Char('\n')), 0);  // one line
        QVERIFY2(err.contains("no display"), qPrintable(err));
    }

    // ---- scripted runs of the program

    // Runs the program (offscreen) with `args`; its exit code, or -1000 when
    // it did not end within 60 s.
    int RunDemo(const QStringList& args, QString* err,
                const std::function<void()>& whileRunning = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ZARN_DEMO_PATH), args);
        if (!p.waitForStarted(30000)) return -1001;
        if (whileRunning) whileRunning();
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return -1000;
        }
        *err = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    void scriptedRunExportsTheSimulatorsTags() {
        // One GS1 tag among the generated ones: the CSV's last column names it.
        QCOMPARE(m_sim->Control("add-tag 3074257BF7194E4000001A85 antennas=2").substr(0, 2),
                 std::string("ok"));
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("tags.csv"));
        QString err;
        QCOMPARE(RunDemo({"--connect", m_address, "--read", "--antennas", "1-4", "--quit-after",
                          "1.5", "--export-csv", csv},
                         &err),
                 0);
        QFile file(csv);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(err));
        const QStringList lines =
            QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QStringLiteral("EPC,TID,UserData,PWD,Count,Antenna,RSSI "
                                                "(0-255),Time,First seen,GS1"));
        QCOMPARE(lines.size(), 1 + kSimTags + 1);
        QSet<int> antennas;
        QStringList named;
        for (const QString& line : lines.mid(1)) {
            const QStringList f = line.split(QLatin1Char(','));
            QCOMPARE(f.size(), 10);
            if (!f[9].isEmpty()) named << f[0] + " " + f[9];
            QCOMPARE(f[0].size(), 24);  // a 96-bit EPC
            QVERIFY2(f[4].toInt() >= 1, qPrintable(line));
            QVERIFY2(f[5].toInt() >= 1 && f[5].toInt() <= 4, qPrintable(line));
            antennas << f[5].toInt();
        }
        // The request named antennas 1-4 (mask 0x0F).
        QCOMPARE(LastRequestData(*m_sim, 0x10).left(1).toHex(), QByteArray("0f"));
        // Only the SGTIN-96 tag has a GS1 name; the generated tags are not
        // GS1 EPCs.
        QCOMPARE(named, QStringList{"3074257BF7194E4000001A85 "
                                    "urn:epc:id:sgtin:0614141.812345.6789"});
    }

    void scriptedRunFailuresSayWhy_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        const QStringList tail = {"--read", "--quit-after", "1", "--export-csv"};
        QTest::newRow("refused") << (QStringList{"--connect", "127.0.0.1:1"} + tail +
                                     QStringList{"x.csv"})
                                 << "Connect failed: could not open the connection";
        QTest::newRow("no csv") << QStringList{"--connect", "127.0.0.1:1", "--read", "--quit-after",
                                               "1"}
                                << "a scripted run needs --export-csv FILE";
        QTest::newRow("bad antennas")
            << (QStringList{"--connect", "127.0.0.1:1", "--antennas", "0-30"} + tail +
                QStringList{"x.csv"})
            << "outside antennas 1-24";
        QTest::newRow("unwritable csv")
            << (QStringList{"--connect", "SIM"} + tail + QStringList{"/nonexistent-folder/x.csv"})
            << "cannot write /nonexistent-folder/x.csv";
    }

    void scriptedRunFailuresSayWhy() {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        args.replaceInStrings(QStringLiteral("SIM"), m_address);
        QString err;
        QCOMPARE(RunDemo(args, &err), 2);
        // One line of ours (Qt may add its own warnings).
        const QStringList ours =
            err.split(QLatin1Char('\n'))
                .filter(QRegularExpression(QStringLiteral("^ZarnReaderDemo: ")));
        QCOMPARE(ours.size(), 1);
        QVERIFY2(ours[0].contains(says), qPrintable(err));
    }

    void scriptedRunFailsOnALostLink() {
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("tags.csv"));
        QString err;
        const int code =
            RunDemo({"--connect", m_address, "--read", "--quit-after", "20", "--export-csv", csv},
                    &err, [&] {
                        // Once the read was asked for, the reader goes away.
                        QVERIFY(QTest::qWaitFor(
                            [&] {
                                int reads = 0;
                                LastRequestData(*m_sim, 0x10, &reads);
                                return reads > 0;
                            },
                            30000));
                        m_sim.reset();
                    });
        QCOMPARE(code, 2);
        QVERIFY2(err.contains("Connection lost: the reader closed the connection"),
                 qPrintable(err));
        QVERIFY(!QFile::exists(csv));
    }

    // ---- docs/screenshot*.png from the build under test

    void screenshotsForTheDocs() {
        // A livelier reader than the suite's: more tags on four antennas.
        zarn::sim::Options options;
        options.seed = 11;
        options.tagCount = 12;
        options.rate = 200;
        Simulator sim(options);
        sim.WithDevice([](DeviceState& d) {
            uint32_t antennas[] = {0x1, 0x3, 0x2, 0x4, 0xC, 0x8};
            for (size_t i = 0; i < d.tags.size(); ++i) d.tags[i].antennas = antennas[i % 6];
        });
        // Three GS1 tags among them, for the GS1 column: a trade item, a
        // pallet and a returnable asset.
        for (const char* add : {"add-tag 3074257BF7194E4000001A85 antennas=1,2",
                                "add-tag 3114257BF4499602D2000000 antennas=3",
                                "add-tag 3300393243FF740000000001 antennas=4"})
            QCOMPARE(sim.Control(add).substr(0, 2), std::string("ok"));
        QVERIFY(sim.ListenTcp("127.0.0.1", 0) > 0);
        m_dlg->AddConnectString(QString::fromStdString(sim.TcpConnectString()),
                                ZarnReaderDemoDlg::kTcp, true);
        ConnectSim();
        for (int a = 1; a <= 4; ++a)
            Child<QCheckBox>(m_dlg.get(), QStringLiteral("m_checkAnt%1").arg(a))->setChecked(true);
        SetSingle(false);
        Button("m_btnReadTID")->click();
        QCOMPARE(Status(), QStringLiteral("Reading TID..."));
        // Every tag in the list, and three whole seconds in the plot.
        QVERIFY(QTest::qWaitFor(
            [&] {
                m_dlg->FlushReports();
                m_dlg->OnTimer();
                return Rows() >= 15 && m_dlg->RatePlotWidget().Points(1).size() >= 4;
            },
            30000));
        Child<QTableView>(m_dlg.get(), "m_listTags")->selectRow(0);
        const QDir docs(QStringLiteral(ZARN_DOCS_DIR));
        struct Shot {
            QSize size;
            const char* file;
        } shots[] = {{{1280, 720}, "screenshot.png"}, {{800, 600}, "screenshot-800x600.png"}};
        for (const Shot& shot : shots) {
            m_dlg->resize(shot.size);
            QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
            QApplication::processEvents();
            const QImage image = m_dlg->grab().toImage();
            QCOMPARE(image.size(), shot.size);
            QVERIFY(image.save(docs.filePath(QString::fromLatin1(shot.file))));
        }
        Button("m_btnStop")->click();
        QCOMPARE(Status(), QStringLiteral("Stop OK"));
    }

    // ---- extras

    void exportCsv() {
        m_dlg->HandleReport(
            Report(QStringLiteral("E200"), QStringLiteral("E280"), "2026-01-01 10:00:00.000"));
        m_dlg->HandleReport(Report(QStringLiteral("E200"), QStringLiteral("E280"),
                                   "2026-01-01 10:00:01.000", 2, 190));
        m_dlg->HandleReport(Report(QStringLiteral("E201")));
        m_dlg->HandleReport(Report(QStringLiteral("3114257BF4499602D2000000")));  // SSCC-96
        QTemporaryDir dir;
        m_host->savePath = dir.filePath(QStringLiteral("tags.csv"));
        Button("m_btnExportCsv")->click();
        QFile file(m_host->savePath);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString csv = QString::fromUtf8(file.readAll());
        const QString zone =
            QString::fromStdString(zarn::demo::WithZone("2026-01-01 10:00:00.000")).mid(23);
        QCOMPARE(csv,
                 QStringLiteral(
                     "EPC,TID,UserData,PWD,Count,Antenna,RSSI (0-255),Time,First seen,GS1\n"
                     "E200,E280,,,2,2,190,2026-01-01 10:00:01.000%1,"
                     "2026-01-01 10:00:00.000%1,\n"
                     "E201,,,,1,1,200,,,\n"
                     "3114257BF4499602D2000000,,,,1,1,200,,,urn:epc:id:sscc:0614141.1234567890\n")
                     .arg(zone));
        QCOMPARE(m_host->messages.size(), 1);
        QVERIFY(m_host->messages[0].startsWith("Exported 3 tags"));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The remembered window layout goes to a folder of this run's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestZarnReaderDemo test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zarnreaderdemo.moc"
