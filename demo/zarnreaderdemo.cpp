// ZarnReaderDemo: the program. Runs the main dialog modally; the process
// ends with it.
//
//   ZarnReaderDemo                 the dialog
//   ZarnReaderDemo --sim           with the built-in simulator, its address
//                                  first in the connection combo box, and
//                                  connected to it
//   ZarnReaderDemo --sim --read    ... and reading continuously
//   ZarnReaderDemo --sim --screenshot FILE
//                                  connects, reads all banks on antennas 1-4
//                                  for a few seconds at the default size,
//                                  saves a picture of the dialog to FILE and
//                                  exits
//
// --help and --version answer without a display; without one (and no
// QT_QPA_PLATFORM) the program says so instead of aborting in Qt.
#include <QApplication>
#include <QCommandLineParser>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ZarnReaderAPI.h"
#include "demo/demohost.h"
#include "demo/resulttext.h"
#include "demo/zarnreaderdemodlg.h"

#ifdef ZARN_DEMO_HAVE_SIM
#include "sim/Simulator.h"
#endif

namespace {

// Runs the dialogs the screenshot opens as if their defaults were confirmed.
class ConfirmingHost : public DemoHost {
public:
    int RunModal(QDialog& dialog) override {
        dialog.accept();
        return dialog.result();
    }
};

// Drives the dialog as a user would and saves what it shows.
void TakeScreenshot(ZarnReaderDemoDlg& dlg, const QString& file, int readMs) {
    static ConfirmingHost host;
    auto* connectButton = dlg.findChild<QPushButton*>(QStringLiteral("m_btnConnect"));
    if (connectButton && connectButton->isEnabled()) dlg.OnConnect();
    for (int i = 1; i <= 4; ++i)
        if (auto* box = dlg.findChild<QWidget*>(QStringLiteral("m_checkAnt%1").arg(i)))
            box->setProperty("checked", true);
    dlg.SetHost(&host);
    dlg.OnCustomRead();  // TID, user and reserved words: every column filled
    dlg.SetHost(nullptr);
    QTimer::singleShot(readMs, &dlg, [&dlg, file] {
        dlg.OnTimer();
        QApplication::processEvents();
        const bool saved = dlg.grab().save(file);
        std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(file));
        dlg.OnStop();
        dlg.done(saved ? 0 : 1);
    });
}

bool HaveDisplay() {
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
           qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char* argv[]) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Demonstration of the ZarnReaderAPI library: connect to a UHF RFID "
                       "reader, read tags, write them, configure the reader."));
    parser.addHelpOption();
    parser.addVersionOption();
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
    {
        // --help and --version are answered before any window system is
        // touched, so they work on a machine without a display. The
        // arguments are checked in full once the application has taken its
        // own (-platform, -style, ...).
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("ZarnReaderDemo"));
        QCoreApplication::setApplicationVersion(QStringLiteral(ZR_API_VERSION_STRING));
        parser.parse(QCoreApplication::arguments());
        if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
        if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    }
    if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "ZarnReaderDemo: no display (DISPLAY is not set): run it on a desktop or "
                     "under xvfb-run; zarnctl is the command-line tool\n");
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZarnReaderDemo"));
    QApplication::setApplicationVersion(QStringLiteral(ZR_API_VERSION_STRING));
    QApplication::setWindowIcon(ZarnAppIcon());
    parser.process(app);  // exits with a message on an unknown option

    ZarnReaderDemoDlg dlg;
    // A screenshot shows the default window, whatever size was remembered.
    if (!parser.isSet(shotOption)) dlg.RememberLayout();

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
        SetSimulatorStatusNames(true);  // its status codes are ours: show their names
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
        dlg.show();
        TakeScreenshot(dlg, parser.value(shotOption), 6300);
        result = dlg.exec();
    } else {
        dlg.exec();  // its result is ignored
    }
    return result;
}
