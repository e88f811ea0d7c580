// Sustained update rate of the tag list (reports applied per second), and
// how long the GUI thread is ever kept from its event loop meanwhile.
//
//   1. flood: a library-like thread calls TagCallback as fast as it can with
//      200,000 reports over 10,000 distinct tags; the dialog (shown, painted)
//      applies them in batches. Once with EPCs that are not GS1 EPCs, once
//      with SGTIN-96 EPCs, which each new row decodes to its URI.
//   2. simulator: a continuous read from the simulator streaming 2,000
//      reports per second over 10,000 distinct tags, for 5 seconds.
//
// Prints the figures. Fails only when something is plainly wrong, so a
// loaded machine does not fail it: the flood not arriving whole, the list
// keeping less than half of the simulator's stream, or the window not
// responding to that stream for half a second (the largest gap in a 10 ms
// heartbeat).
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "ZarnReaderAPI.h"
#include "demo/taglistmodel.h"
#include "demo/tests/demotesthost.h"
#include "demo/zarnreaderdemodlg.h"
#include "sim/Simulator.h"

namespace {

// Largest gap between two ticks of a 10 ms timer: how long the event loop
// was kept busy.
class Heartbeat {
public:
    Heartbeat() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0) m_maxGapNs = std::max(m_maxGapNs, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double MaxGapMs() const { return m_maxGapNs / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_maxGapNs = 0;
};

// `gs1`: SGTIN-96 EPCs of one GTIN with the serials 0..9999; else EPCs
// whose header is no GS1 scheme's.
bool Flood(ZarnReaderDemoDlg& dlg, bool gs1) {
    constexpr int kReports = 200000;
    constexpr int kTags = 10000;
    qint64 applied = 0;
    QObject::connect(&dlg, &ZarnReaderDemoDlg::ReportsApplied, [&](int n) { applied += n; });
    Heartbeat heartbeat;
    QElapsedTimer clock;
    clock.start();
    std::thread producer([gs1] {
        ZR_TAG tag{};
        tag.tagType = ZR_TAG_EPC;
        for (int i = 0; i < kReports; ++i) {
            tag.epcLen = std::snprintf(tag.epc, sizeof tag.epc,
                                       gs1 ? "3074257BF7194E40%08X" : "E2000000%016X", i % kTags);
            tag.timeLen = std::snprintf(tag.time, sizeof tag.time, "2026-01-01 00:00:%02d.%03d",
                                        (i / 1000) % 60, i % 1000);
            TagCallback(&tag);
        }
    });
    const bool done = QTest::qWaitFor([&] { return applied >= kReports; }, 120000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    producer.join();
    dlg.FlushReports();
    std::printf(
        "flood (%s): %d reports into %d rows in %.2f s = %.0f reports/s applied "
        "(max event-loop gap %.1f ms)\n",
        gs1 ? "SGTIN-96" : "not GS1", kReports, dlg.TagModel().rowCount(), seconds,
        kReports / seconds, heartbeat.MaxGapMs());
    // A producer this tight is no reader; its gap is printed, not judged.
    return done && dlg.TagModel().rowCount() == kTags;
}

bool Stream(ZarnReaderDemoDlg& dlg) {
    zarn::sim::Options options;
    options.tagCount = 10000;
    options.rate = 2000;
    options.keepAliveSeconds = 0;
    zarn::sim::Simulator sim(options);
    if (sim.ListenTcp("127.0.0.1", 0) <= 0) return false;
    dlg.AddConnectString(QString::fromStdString(sim.TcpConnectString()), ZarnReaderDemoDlg::kTcp,
                         true);
    dlg.OnConnect();
    dlg.findChild<QRadioButton*>("m_radioCircle")->setChecked(true);

    qint64 applied = 0;
    auto link =
        QObject::connect(&dlg, &ZarnReaderDemoDlg::ReportsApplied, [&](int n) { applied += n; });
    Heartbeat heartbeat;
    dlg.OnReadEPC();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(5000);
    dlg.FlushReports();
    const double seconds = clock.nsecsElapsed() / 1e9;
    dlg.OnStop();
    QObject::disconnect(link);
    const double rate = applied / seconds;
    std::printf(
        "simulator: %lld reports in %.2f s = %.0f reports/s applied, %d distinct rows "
        "(max event-loop gap %.1f ms)\n",
        static_cast<long long>(applied), seconds, rate, dlg.TagModel().rowCount(),
        heartbeat.MaxGapMs());
    ZRCloseAllConnect();
    return rate > 1000 && heartbeat.MaxGapMs() < 500;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestHost host;
    bool ok = true;
    for (bool gs1 : {false, true}) {
        ZarnReaderDemoDlg dlg;
        dlg.SetHost(&host);
        dlg.resize(1100, 640);
        dlg.show();
        ok = Flood(dlg, gs1) && ok;
    }
    {
        ZarnReaderDemoDlg dlg;
        dlg.SetHost(&host);
        dlg.resize(1100, 640);
        dlg.show();
        ok = Stream(dlg) && ok;
    }
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
