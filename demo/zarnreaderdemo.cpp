// ZarnReaderDemo: the program. Runs the main dialog modally; the process
// ends with it.
//
//   ZarnReaderDemo                 the dialog
//   ZarnReaderDemo --sim           with the built-in simulator, its address
//                                  first in the connection combo box, and
//                                  connected to it
//   ZarnReaderDemo --sim --read    ... and reading continuously
//   ZarnReaderDemo --connect HOST:PORT --read [--antennas LIST]
//                  --quit-after SECONDS --export-csv FILE
//                                  a scripted run: connects, reads
//                                  continuously, after the given time writes
//                                  the list shown as CSV and exits 0; on any
//                                  failure exits 2 with the reason on
//                                  standard error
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
#include "demo/core/ScriptedRun.h"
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

int Fail(const QString& why) {
    std::fprintf(stderr, "ZarnReaderDemo: %s\n", qPrintable(why));
    return 2;
}

// The scripted run: connect, read continuously, and after the given time
// export what the list shows. Every step goes through the dialog's own
// handlers, as clicks would; a failure ends the dialog with its reason.
void StartScriptedRun(ZarnReaderDemoDlg& dlg, const zarn::demo::ScriptedRun& run, int* result) {
    dlg.AddConnectString(QString::fromStdString(run.connect), ZarnReaderDemoDlg::kTcp, true);
    dlg.OnConnect();
    if (!dlg.IsConnected()) {
        *result = Fail(dlg.StatusText());
        return;
    }
    dlg.SetAntennaMask(run.antennaMask);
    dlg.SetContinuous(true);
    dlg.OnReadEPC();
    if (!dlg.m_bReading) {
        *result = Fail(dlg.StatusText());
        dlg.OnDisconnect();
        return;
    }
    const QString csv = QString::fromStdString(run.csvPath);
    QTimer::singleShot(static_cast<int>(run.quitAfterMs), &dlg, [&dlg, csv, result] {
        dlg.FlushReports();
        // A link lost during the run is a failure: the list stopped filling.
        if (!dlg.IsConnected()) {
            *result = Fail(dlg.StatusText());
        } else {
            dlg.OnStop();
            QString error;
            *result = dlg.ExportShownCsv(csv, &error) ? 0 : Fail(error);
            dlg.OnDisconnect();
        }
        dlg.done(*result);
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
    QCommandLineOption connectOption(QStringLiteral("connect"),
                                     QStringLiteral("Scripted run: connect to the reader at "
                                                    "HOST:PORT (with --read, --quit-after and "
                                                    "--export-csv)."),
                                     QStringLiteral("HOST:PORT"));
    QCommandLineOption antennasOption(QStringLiteral("antennas"),
                                      QStringLiteral("Scripted run: read on these antennas "
                                                     "(1-24, e.g. 1,2,5-8; default 1)."),
                                      QStringLiteral("LIST"));
    QCommandLineOption quitOption(QStringLiteral("quit-after"),
                                  QStringLiteral("Scripted run: read this long, then export and "
                                                 "exit."),
                                  QStringLiteral("SECONDS"));
    QCommandLineOption csvOption(QStringLiteral("export-csv"),
                                 QStringLiteral("Scripted run: write the list shown to FILE as "
                                                "CSV (the Export button's)."),
                                 QStringLiteral("FILE"));
    parser.addOption(simOption);
    parser.addOption(readOption);
    parser.addOption(shotOption);
    parser.addOption(connectOption);
    parser.addOption(antennasOption);
    parser.addOption(quitOption);
    parser.addOption(csvOption);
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
    // The scripted-run options are checked by the rules both shells share,
    // before any window opens.
    zarn::demo::ScriptedRun run;
    {
        std::vector<std::string> args;
        auto pass = [&](const QCommandLineOption& option, const char* name) {
            if (!parser.isSet(option)) return;
            args.push_back(name);
            if (!option.valueName().isEmpty()) args.push_back(parser.value(option).toStdString());
        };
        pass(connectOption, "--connect");
        if (parser.isSet(connectOption) || parser.isSet(quitOption) || parser.isSet(csvOption))
            pass(readOption, "--read");
        pass(antennasOption, "--antennas");
        pass(quitOption, "--quit-after");
        pass(csvOption, "--export-csv");
        std::string error;
        if (!zarn::demo::TakeScriptedRun(args, &run, &error))
            return Fail(QString::fromStdString(error));
        if (run.Active() && (parser.isSet(simOption) || parser.isSet(shotOption)))
            return Fail(
                QStringLiteral("--connect names a reader: it goes with neither --sim nor "
                               "--screenshot"));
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
    // A screenshot shows the default window, whatever size was remembered;
    // a scripted run changes nothing a user would find next time.
    if (!parser.isSet(shotOption) && !run.Active()) dlg.RememberLayout();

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
    if (run.Active()) {
        StartScriptedRun(dlg, run, &result);
        if (result != 0) return result;
        dlg.show();
        dlg.exec();
    } else if (parser.isSet(shotOption)) {
        dlg.show();
        TakeScreenshot(dlg, parser.value(shotOption), 6300);
        result = dlg.exec();
    } else {
        dlg.exec();  // its result is ignored
    }
    return result;
}
