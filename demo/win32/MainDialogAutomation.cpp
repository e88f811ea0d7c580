// The main dialog driven by the program itself: the scripted run, and the
// self-test that goes through the same handlers as the buttons and prints
// what the list and the status show. Waits are bounded and say what they
// waited for; the dialog keeps painting and taking reports while it waits.
// clang-format off: windows.h first, the other Windows headers need its types
#include <windows.h>
// clang-format on
#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ZarnReaderAPI.h"
#include "demo/core/Csv.h"
#include "demo/core/TagTable.h"
#include "demo/win32/Dialogs.h"
#include "demo/win32/MainDialog.h"
#include "demo/win32/WinText.h"
#include "demo/win32/resource.h"

namespace zarn::demo::win32 {
namespace {

constexpr UINT_PTR kScriptTimer = 3;

// Runs the message loop of this thread until `done` holds or `timeoutMs`
// passed; true when it holds.
template <typename Done>
bool PumpUntil(Done done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!done()) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

void Pump(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}

// Saves a picture `width` x `height` that `paint` draws into a memory DC.
template <typename Paint>
bool WriteBmp(const std::string& path, int width, int height, Paint paint) {
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!bitmap) {
        DeleteDC(memory);
        return false;
    }
    HGDIOBJ old = SelectObject(memory, bitmap);
    paint(memory);
    GdiFlush();
    const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    const uint32_t imageSize = stride * static_cast<uint32_t>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + imageSize;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char*>(bits), imageSize);
    const bool ok = static_cast<bool>(out);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    return ok;
}

}  // namespace

// ---- the scripted run

void MainDialog::Fail(const std::string& why) {
    SetStatus(why);  // the status line says it before the dialog ends
    UpdateWindow(m_hwnd);
    std::fprintf(stderr, "ZarnReaderDemo: %s\n", why.c_str());
    m_exitCode = 2;
    EndDialog(m_hwnd, m_exitCode);
}

void MainDialog::StartScript() {
    const ScriptedRun& run = m_options.run;
    AddConnectString(run.connect, 0, true);
    OnConnect();
    if (!m_connected) return Fail(StatusText());
    SetAntennaMask(run.antennaMask);
    SetContinuous(true);
    OnReadEPC();
    if (!m_bReading) {
        const std::string why = StatusText();
        OnDisconnect();
        return Fail(why);
    }
    // The end comes from the timer, or from the report handler while a
    // flood keeps timers from firing.
    m_scriptArmed = true;
    m_scriptDeadline = GetTickCount() + run.quitAfterMs;
    SetTimer(m_hwnd, kScriptTimer, run.quitAfterMs, nullptr);
}

void MainDialog::FinishScript() {
    OnLinkCheck();
    // A link lost during the run is a failure: the list stopped filling.
    if (!m_connected) return Fail(StatusText());
    OnStop();
    FlushReports();  // what arrived up to the stop
    std::string error;
    if (!SaveShownCsv(m_options.run.csvPath, &error)) {
        OnDisconnect();
        return Fail("Export failed: " + error);
    }
    std::printf("exported %zu tags to %s\n", m_view.size(), m_options.run.csvPath.c_str());
    OnDisconnect();
    m_exitCode = 0;
    EndDialog(m_hwnd, 0);
}

// ---- pictures

void MainDialog::SaveScreenshot(HWND window, const std::string& name) {
    // What the screen shows of the window: the dialog is brought to the
    // front and painted in full first.
    SetForegroundWindow(window);
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump(300);
    RECT rect;
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const std::string path = m_options.screenshotDir + "\\" + name + ".bmp";
    // The window's own DC holds what it shows, frame, menu and children
    // included.
    const bool saved = WriteBmp(path, width, height, [&](HDC picture) {
        HDC source = GetWindowDC(window);
        BitBlt(picture, 0, 0, width, height, source, 0, 0, SRCCOPY);
        ReleaseDC(window, source);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        // Where no window manager draws captions, the caption is drawn as
        // the system draws it: icon, title, active colours.
        const int border = origin.x - rect.left;
        RECT caption{border, border, width - border, border + GetSystemMetrics(SM_CYCAPTION)};
        DrawCaption(window, picture, &caption, DC_ACTIVE | DC_TEXT | DC_ICON | DC_GRADIENT);
    });
    std::printf("%s %s (%ldx%ld)\n", saved ? "saved" : "could not save", path.c_str(),
                rect.right - rect.left, rect.bottom - rect.top);
}

// ---- the self-test

void MainDialog::RunSelfTest() {
    int mismatches = 0;
    auto check = [&](bool ok, const std::string& what) {
        std::printf("%s %s | status: \"%s\" | link: \"%s\" | rows: %zu of %zu\n",
                    ok ? "ok      " : "MISMATCH", what.c_str(), StatusText().c_str(),
                    m_linkText.c_str(), m_view.size(), m_table.Size());
        if (!ok) ++mismatches;
        return ok;
    };
    auto enabled = [&](int id) { return IsWindowEnabled(GetDlgItem(m_hwnd, id)) != FALSE; };
    auto waitFor = [&](auto done, const char* what) {
        const bool ok = PumpUntil(done, 20000);
        if (!ok) std::printf("waited 20 s for %s: it did not happen\n", what);
        return ok;
    };
    // A click as the button sends it, and a heading click as the list
    // reports it: the dialog's own dispatch runs.
    auto click = [&](int id) {
        SendMessageW(m_hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(m_hwnd, id)));
    };
    auto clickHeading = [&](int column) {
        NMLISTVIEW notice{};
        notice.hdr.hwndFrom = m_list;
        notice.hdr.idFrom = IDC_LISTTAGS;
        notice.hdr.code = LVN_COLUMNCLICK;
        notice.iItem = -1;
        notice.iSubItem = column;
        SendMessageW(m_hwnd, WM_NOTIFY, IDC_LISTTAGS, reinterpret_cast<LPARAM>(&notice));
    };
    // Typing into the filter box: its change notice reaches the dialog.
    auto typeFilter = [&](const std::string& text) { SetItemText(m_hwnd, IDC_FILTER, text); };
    const bool pictures = !m_options.screenshotDir.empty();
    // The pictures show the window at 1280x720.
    SetWindowPos(m_hwnd, nullptr, 0, 0, 1280, 720, SWP_NOZORDER);

    AddConnectString(m_options.run.connect, 0, true);
    click(IDC_CONNECT);
    check(m_connected && StatusText() == "TCP Connect OK.", "Connect opens the reader");
    check(!enabled(IDC_CONNECT) && enabled(IDC_READEPC) && enabled(IDC_CONFIG),
          "after Connect: Connect off, reads and Config on");

    click(IDC_TESTDLL);
    check(!m_lastMessage.empty(), "Test DLL calls shows the library's text: " + m_lastMessage);
    click(IDC_TESTCALLBACK);
    check(!m_lastMessage.empty(), "Test DLL callback shows the callback's text: " + m_lastMessage);
    click(IDC_SN);
    check(m_lastMessage.rfind("Read SN failed", 0) != 0 && !m_lastMessage.empty(),
          "SN shows the serial number: " + m_lastMessage);

    SetAntennaMask(0xF);
    SetContinuous(true);
    click(IDC_READEPC);
    check(m_bReading && StatusText() == "Reading EPC...", "ReadEPC starts a continuous read");
    check(!enabled(IDC_READEPC) && !enabled(IDC_READTID) && !enabled(IDC_CUSTOMREAD),
          "while reading: the read buttons are off");
    waitFor([&] { return m_view.size() >= 2; }, "two tags in the list");
    waitFor([&] { return GetWindowTextLengthW(GetDlgItem(m_hwnd, IDC_RATE)) > 0; },
            "the rate line");
    check(m_view.size() >= 2, "the list fills from the reports");
    bool antennasRight = true;
    for (size_t row = 0; row < m_table.Size(); ++row) {
        const int antenna = m_table.Row(row).antenna;
        if (antenna < 1 || antenna > 4) antennasRight = false;
    }
    check(antennasRight, "every row was read on antennas 1-4");
    Pump(1200);  // one more second on the plot
    FlushReports();
    if (pictures) SaveScreenshot(m_hwnd, "main");

    click(IDC_STOP);
    check(!m_bReading && StatusText() == "Stop OK" && enabled(IDC_READEPC),
          "Stop ends the read and turns the reads on");
    FlushReports();

    // A one-shot read: nothing is disabled, and its end is reported.
    CheckRadioButton(m_hwnd, IDC_RADIOSINGLE, IDC_RADIOCIRCLE, IDC_RADIOSINGLE);
    click(IDC_READEPC);
    check(!m_bReading && enabled(IDC_READEPC), "a Single read leaves the read buttons on");
    waitFor([&] { return StatusText() == "Reading Stopped"; }, "the one-shot read's end");
    check(StatusText() == "Reading Stopped" && m_table.Size() > 0,
          "the one-shot read ends with \"Reading Stopped\" and its tags listed");
    FlushReports();
    CheckRadioButton(m_hwnd, IDC_RADIOSINGLE, IDC_RADIOCIRCLE, IDC_RADIOCIRCLE);

    // Sorting, both ways, by a number and by a text.
    auto ordered = [&](int column, bool descending) {
        for (size_t i = 1; i < m_view.size(); ++i) {
            const int order =
                CompareRows(m_table.Row(m_view[i - 1]), m_table.Row(m_view[i]), column);
            if (descending ? order < 0 : order > 0) return false;
        }
        return true;
    };
    clickHeading(kColCount);
    check(ordered(kColCount, false), "a click on Count sorts by count, ascending");
    clickHeading(kColCount);
    check(ordered(kColCount, true), "a second click sorts descending");
    clickHeading(kColEPC);
    check(ordered(kColEPC, false), "a click on EPC sorts by EPC");
    check(ShownCell(0, kColEPC) == m_table.Row(m_view[0]).epc,
          "the first row shows the smallest EPC: " + ShownCell(0, kColEPC));

    // The filter: part of one tag's EPC.
    const size_t all = m_view.size();
    const std::string epc = m_table.Row(m_view.back()).epc;
    const std::string part = epc.size() > 6 ? epc.substr(epc.size() - 6) : epc;
    typeFilter(part);
    bool allMatch = !m_view.empty();
    for (size_t row : m_view) allMatch = allMatch && RowMatches(m_table.Row(row), part);
    check(allMatch && m_view.size() <= all, "the filter " + part + " shows only matching rows");
    typeFilter("no tag has this");
    check(m_view.empty(), "a filter no tag matches shows no row");
    typeFilter("");
    check(m_view.size() == all, "clearing the filter shows every row again");

    // Export: the CSV holds the heading and every row shown.
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    const std::string csvPath = std::string(folder) + "zarn-selftest.csv";
    std::string error;
    const bool saved = SaveShownCsv(csvPath, &error);
    std::ifstream in(csvPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    size_t lines = 0;
    for (char c : text.str()) lines += c == '\n';
    check(saved && lines == m_view.size() + 1 &&
              text.str().find(m_table.Row(m_view[0]).epc) != std::string::npos,
          "Export writes the heading and " + std::to_string(m_view.size()) + " rows" +
              (saved ? "" : ": " + error));
    DeleteFileA(csvPath.c_str());

    // The dialogs, each through its handler.
    click(IDC_CUSTOMREAD);  // confirmed with its defaults: TID, user and reserved
    check(StatusText() == "Custom Reading..." && m_bReading, "CustomRead with its defaults reads");
    auto withBanks = [&] {
        for (size_t row = 0; row < m_table.Size(); ++row)
            if (!m_table.Row(row).tid.empty() && !m_table.Row(row).user.empty()) return true;
        return false;
    };
    waitFor(withBanks, "a row with its TID and user data from the custom read");
    check(withBanks(), "the custom read fills the TID and user columns");
    click(IDC_STOP);
    FlushReports();

    m_lastMessage.clear();
    click(IDC_CONFIG);
    check(m_lastMessage.rfind("Get OK", 0) == 0,
          "Config reads the powers and clock: " + m_lastMessage);

    ListView_SetItemState(m_list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    m_lastMessage.clear();
    click(ID_WRITETAG);  // no data typed: the library refuses, the dialog stays open
    check(m_lastMessage.rfind("Write failed", 0) == 0,
          "WriteTag with no data is refused in the dialog: " + m_lastMessage);
    // A write that the reader takes: the row shows the new EPC at once.
    const size_t written = m_view[0];
    const std::string newEpc = "E20000000000000000000B01";
    m_autoTyping = {{IDC_WR_DATA, newEpc}};
    click(ID_WRITETAG);
    check(
        StatusText() == "Write OK" && m_table.Row(written).epc == newEpc,
        "WriteTag with new data writes the EPC and the row shows it: " + m_table.Row(written).epc);
    // A URI the codec refuses: the reason shows, the dialog stays open and
    // nothing is written.
    ListView_SetItemState(m_list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    const size_t uriRow = m_view[0];
    const std::string before = m_table.Row(uriRow).epc;
    SetStatus("");
    m_lastMessage.clear();
    m_autoTyping = {{IDC_WR_DATA, "urn:epc:id:sgtin:0614141.81234.6789"}};
    click(ID_WRITETAG);
    check(m_lastMessage.rfind("Not written: SGTIN-96: ", 0) == 0 && StatusText().empty() &&
              m_table.Row(uriRow).epc == before,
          "WriteTag with a refused GS1 URI shows the reason and writes nothing: " + m_lastMessage);
    // A GS1 tag URI: the dialog shows what it encodes to, writes that, and
    // the row shows it (the codec's published example). Its picture is the
    // write dialog's.
    const std::string sgtin = "3074257BF7194E4000001A85";
    m_lastMessage.clear();
    m_autoTyping = {{IDC_WR_DATA, "urn:epc:tag:sgtin-96:3.0614141.812345.6789"}};
    click(ID_WRITETAG);
    check(StatusText() == "Write OK" && m_table.Row(uriRow).epc == sgtin &&
              m_lastMessage.find("EPC " + sgtin + " (SGTIN-96, 6 words") != std::string::npos,
          "WriteTag with a GS1 URI previews and writes its EPC: " + m_lastMessage + " / " +
              m_table.Row(uriRow).epc);

    click(ID_HELP_ABOUT);

    click(IDC_DISCONNECT);
    check(!m_connected && StatusText() == "Disconnected OK" && enabled(IDC_CONNECT) &&
              !enabled(IDC_READEPC),
          "Disconnect closes and turns Connect on");

    std::printf("self-test: %d mismatch%s\n", mismatches, mismatches == 1 ? "" : "es");
    m_exitCode = mismatches == 0 ? 0 : 1;
    EndDialog(m_hwnd, m_exitCode);
}

}  // namespace zarn::demo::win32
