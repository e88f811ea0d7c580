// ZarnReaderDemo: the application (CZarnReaderDemoApp). Runs the
// main dialog modally; the process ends with it.
//
//   ZarnReaderDemo                 the dialog
//   ZarnReaderDemo --sim           with the built-in simulator, its address
//                                  first in the connection combo box, and
//                                  connected to it
//   ZarnReaderDemo --sim --read    ... and reading continuously
//   ZarnReaderDemo --sim --screenshot FILE
//                                  connects, reads for a few seconds, saves a
//                                  picture of the dialog to FILE and exits
#include <QApplication>
#include <QPushButton>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "zarnreaderdemodlg.h"

#ifdef ZARN_DEMO_HAVE_SIM
#include "sim/Simulator.h"
#endif

namespace {

// Drives the dialog as a user would and saves what it shows.
void TakeScreenshot(ZarnReaderDemoDlg& dlg, const QString& file, int readMs) {
    auto* connectButton = dlg.findChild<QPushButton*>(QStringLiteral("m_btnConnect"));
    if (connectButton && connectButton->isEnabled()) dlg.OnConnect();
    for (int i = 1; i <= 4; ++i)
        if (auto* box = dlg.findChild<QWidget*>(QStringLiteral("m_checkAnt%1").arg(i)))
            box->setProperty("checked", true);
    dlg.OnReadTID();
    QTimer::singleShot(readMs, &dlg, [&dlg, file] {
        dlg.OnTimer();
        QApplication::processEvents();
        const bool saved = dlg.grab().save(file);
        std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(file));
        dlg.OnStop();
        dlg.done(saved ? 0 : 1);
    });
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZarnReaderDemo"));
    QApplication::setWindowIcon(ZarnAppIcon());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Demonstration of the ZarnReaderAPI library."));
    parser.addHelpOption();
    QCommandLineOption simOption(QStringLiteral("sim"),
                                 QStringLiteral("Start the built-in reader simulator."));
    QCommandLineOption shotOption(QStringLiteral("screenshot"),
                                  QStringLiteral("Read for a few seconds, save the dialog to "
                                                 "FILE and exit."),
                                  QStringLiteral("FILE"));
    QCommandLineOption readOption(QStringLiteral("read"),
                                  QStringLiteral("Start a continuous EPC read once connected."));
    parser.addOption(simOption);
    parser.addOption(readOption);
    parser.addOption(shotOption);
    parser.process(app);

    ZarnReaderDemoDlg dlg;

#ifdef ZARN_DEMO_HAVE_SIM
    std::unique_ptr<zarn::sim::Simulator> sim;
    if (parser.isSet(simOption)) {
        zarn::sim::Options options;
        options.rate = 200;  // a lively list that a person can follow
        sim = std::make_unique<zarn::sim::Simulator>(options);
        if (sim->ListenTcp("127.0.0.1", 0) < 0) {
            std::fprintf(stderr, "ZarnReaderDemo: the simulator could not listen\n");
            return 1;
        }
        const QString address = QString::fromStdString(sim->TcpConnectString());
        dlg.AddConnectString(address, ZarnReaderDemoDlg::kTcp, true);
        std::fprintf(stderr, "simulator listening on %s\n", qPrintable(address));
        dlg.OnConnect();  // as a click on Connect
        if (parser.isSet(readOption) && !parser.isSet(shotOption)) dlg.OnReadEPC();
    }
#else
    if (parser.isSet(simOption)) {
        std::fprintf(stderr, "ZarnReaderDemo: built without the simulator\n");
        return 1;
    }
#endif

    int result = 0;
    if (parser.isSet(shotOption)) {
        dlg.resize(1380, 660);  // every column in view
        dlg.show();
        TakeScreenshot(dlg, parser.value(shotOption), 3300);
        result = dlg.exec();
    } else {
        dlg.exec();  // its result is ignored
    }
    return result;
}
