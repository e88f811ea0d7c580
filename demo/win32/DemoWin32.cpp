// ZarnReaderDemo for Windows: the program. Runs the main dialog modally;
// the process ends with it.
//
//   ZarnReaderDemo                 the dialog
//   ZarnReaderDemo --connect HOST:PORT --read [--antennas LIST]
//                  --quit-after SECONDS --export-csv FILE
//                                  a scripted run: connects, reads
//                                  continuously, after the given time writes
//                                  the list shown as CSV and exits 0; on any
//                                  failure exits 2 with the reason on
//                                  standard error and in the status line
//   ZarnReaderDemo --connect HOST:PORT --selftest [--screenshot DIR]
//                                  drives the dialog's actions through its
//                                  own handlers against that reader, prints
//                                  what the list and status show, exits
//                                  non-zero on any mismatch; with DIR it
//                                  saves a picture of every dialog there
// clang-format off: windows.h first, the other Windows headers need its types
#include <windows.h>
// clang-format on
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZarnReaderAPI.h"
#include "demo/core/ScriptedRun.h"
#include "demo/win32/Dialogs.h"
#include "demo/win32/MainDialog.h"

namespace {

constexpr const char* kUsage =
    "usage: ZarnReaderDemo [--connect HOST:PORT --read [--antennas LIST] --quit-after SECONDS "
    "--export-csv FILE]\n"
    "       ZarnReaderDemo --connect HOST:PORT --selftest [--screenshot DIR]\n";

// A program of the window subsystem has no standard streams when started
// from a console: take the parent console's, so that the reasons of a
// failed scripted run reach whoever started it.
void AttachStandardStreams() {
    if (GetStdHandle(STD_ERROR_HANDLE) != nullptr) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    std::FILE* ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "ZarnReaderDemo: %s\n", why.c_str());
    return 2;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    AttachStandardStreams();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::vector<std::string> args;
    for (int i = 1; i < __argc; ++i) args.emplace_back(__argv[i]);

    zarn::demo::win32::DemoOptions options;
    // The options of the self-test first; the rest are the scripted run's.
    for (size_t i = 0; i < args.size();) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (args[i] == "--version") {
            std::printf("ZarnReaderDemo %s\n", ZR_API_VERSION_STRING);
            return 0;
        }
        if (args[i] == "--selftest") {
            options.selfTest = true;
            args.erase(args.begin() + static_cast<long>(i));
        } else if (args[i] == "--screenshot") {
            if (i + 1 >= args.size()) return Fail("--screenshot needs a folder");
            options.screenshotDir = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i),
                       args.begin() + static_cast<long>(i) + 2);
        } else {
            ++i;
        }
    }
    std::string error;
    if (options.selfTest) {
        // The self-test needs only the reader's address.
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--connect") {
                options.run.connect = args[i + 1];
                args.erase(args.begin() + static_cast<long>(i),
                           args.begin() + static_cast<long>(i) + 2);
                break;
            }
        if (options.run.connect.empty()) return Fail("--selftest needs --connect HOST:PORT");
        if (!zarn::demo::ValidHostPort(options.run.connect, &error)) return Fail(error);
    } else {
        if (!options.screenshotDir.empty()) return Fail("--screenshot goes with --selftest");
        if (!zarn::demo::TakeScriptedRun(args, &options.run, &error)) return Fail(error);
    }
    if (!args.empty()) {
        std::fputs(kUsage, stderr);
        return Fail("unknown argument: " + args.front());
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_DATE_CLASSES |
                                                       ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    zarn::demo::win32::RegisterRatePlot(instance);
    zarn::demo::win32::MainDialog dialog(options);
    return dialog.Run(instance);
}
