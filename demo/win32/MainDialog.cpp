#include "demo/win32/MainDialog.h"

#include <commctrl.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "ZarnReaderAPI.h"
#include "demo/core/Csv.h"
#include "demo/core/ReaderRules.h"
#include "demo/core/ReportQueue.h"
#include "demo/core/ResultText.h"
#include "demo/core/TimeText.h"
#include "demo/win32/Dialogs.h"
#include "demo/win32/WinText.h"
#include "demo/win32/resource.h"

namespace zarn::demo::win32 {
namespace {

enum Transport { kTcp = 0, kSerial = 1, kUsb = 2 };

// Control ids of the antenna boxes by antenna number (1-24); the mask's bit
// order follows the antennas, not the ids.
constexpr int kAntennaIds[kAntennas] = {1010, 1011, 1022, 1023, 1024, 1025, 1030, 1031,
                                        1017, 1018, 1032, 1033, 1034, 1035, 1036, 1020,
                                        1021, 1037, 1038, 1039, 1040, 1041, 1042, 1043};

constexpr UINT_PTR kSecondTimer = 1;  // elapsed time, rate, plot, link
constexpr UINT_PTR kViewTimer = 2;    // the list shows what arrived
constexpr UINT_PTR kScriptTimer = 3;  // the scripted run's end
constexpr UINT kViewDelayMs = 100;
constexpr uint32_t kServiceMs = 100;  // see MainDialog::Service
constexpr UINT WM_START_AUTOMATION = WM_APP + 1;

// The dialog that receives the records; null while none is open, so that a
// record arriving after the dialog has gone is freed, not posted.
std::atomic<HWND> g_reportWindow{nullptr};
// Records waiting for the dialog. A window's message queue refuses posts
// past 10,000, so records never travel in messages: one message tells the
// dialog that the queue has something. 65,536 records (some 25 MB) bound it;
// a full queue holds the callback, and with it the reading (see ReportQueue).
// Never freed: a callback may still run while the process ends.
ReportQueue& Reports() {
    static ReportQueue* const queue = new ReportQueue(65536);
    return *queue;
}

int32_t ZR_CALL TagCallback(ZR_TAG* tag) {
    // The record is valid only during this call: queue a copy.
    const ReportQueue::Pushed pushed = Reports().Push(CopyTagRecord(*tag));
    if (pushed == ReportQueue::Pushed::Refused) return 0;
    if (pushed == ReportQueue::Pushed::Notify) {
        HWND window = g_reportWindow.load();
        // Not told now, the dialog's one-second timer takes the queue.
        if (window == nullptr || !PostMessageW(window, WM_TAG_REPORT, 0, 0))
            Reports().NotifyFailed();
    }
    return 1;
}

// A call this (the dialog's) thread makes while records may flood in, with
// the queue's bound lifted: closing a connection waits for its running
// callback, which may be waiting for room only this thread makes; and a
// stop's reply is read only when the reading goes on.
template <class Call>
int32_t WithBoundLifted(Call call) {
    Reports().LiftBound(true);
    const int32_t result = call();
    Reports().LiftBound(false);
    return result;
}

int32_t CloseConnection(const std::string& connect) {
    return WithBoundLifted([&] { return ZRCloseConnect(connect.c_str()); });
}

std::string g_testCallbackText;
bool g_testCallbackQuiet = false;

int32_t ZR_CALL TestCallback(ZR_TAG* tag) {
    g_testCallbackText = tag->connectStringLen > 0
                             ? std::string(tag->connectString,
                                           strnlen(tag->connectString, sizeof tag->connectString))
                             : std::string();
    if (!g_testCallbackQuiet)
        MessageBoxW(g_reportWindow.load(), Widen(g_testCallbackText).c_str(), L"ZarnReaderDemo",
                    MB_OK);
    return 0;
}

// How a control follows the window's size (see Layout).
enum Kind { kFixed, kList, kRightColumn, kBelowList, kBelowListWide, kPlot };

}  // namespace

int MainDialog::Run(HINSTANCE instance) {
    m_instance = instance;
    m_automation = m_options.run.Active() || m_options.selfTest;
    g_testCallbackQuiet = m_automation;
    const INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                           DialogProc, reinterpret_cast<LPARAM>(this));
    if (result == -1) {
        std::fprintf(stderr, "ZarnReaderDemo: the main dialog could not be created (error %lu)\n",
                     GetLastError());
        return 1;
    }
    return m_exitCode;
}

INT_PTR CALLBACK MainDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<MainDialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hwnd = hwnd;
        self->OnInitDialog();
        return TRUE;
    }
    auto* self = reinterpret_cast<MainDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->Handle(message, wParam, lParam) : FALSE;
}

INT_PTR MainDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TAG_REPORT:
            TakeReports();
            SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, 0);
            return TRUE;
        case WM_COMMAND: OnCommand(LOWORD(wParam), HIWORD(wParam)); return TRUE;
        case WM_NOTIFY: {
            const LRESULT result = OnNotify(reinterpret_cast<NMHDR*>(lParam));
            SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
        case WM_TIMER:
            if (wParam == kSecondTimer) {
                TakeReports();  // in case a notification was not delivered
                m_lastSecondTick = GetTickCount();
                OnTimer();
            }
            if (wParam == kViewTimer) {
                KillTimer(m_hwnd, kViewTimer);
                m_viewPending = false;
                RebuildView();
            }
            if (wParam == kScriptTimer && m_scriptArmed) {
                KillTimer(m_hwnd, kScriptTimer);
                m_scriptArmed = false;
                FinishScript();
            }
            return TRUE;
        case WM_START_AUTOMATION:
            if (m_options.selfTest)
                RunSelfTest();
            else
                StartScript();
            return TRUE;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) Layout(LOWORD(lParam), HIWORD(lParam));
            return TRUE;
        case WM_GETMINMAXINFO:
            reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {m_minWindow.cx,
                                                                     m_minWindow.cy};
            return TRUE;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
                RunModal(IDD_ABOUTBOX, AboutDialogProc, 0, IDOK);
                return TRUE;
            }
            return FALSE;
        case WM_CONTEXTMENU:
            if (reinterpret_cast<HWND>(wParam) == m_list) {
                POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                if (at.x == -1 && at.y == -1) {  // from the keyboard: at the list
                    RECT rect;
                    GetWindowRect(m_list, &rect);
                    at = {rect.left + 8, rect.top + 8};
                }
                TrackPopupMenu(GetSubMenu(m_listMenu, 0), TPM_LEFTALIGN | TPM_LEFTBUTTON, at.x,
                               at.y, 0, m_hwnd, nullptr);
                return TRUE;
            }
            return FALSE;
        case WM_DESTROY: {
            g_reportWindow.store(nullptr);
            KillTimer(m_hwnd, kSecondTimer);
            // Nobody shows records any more: a callback still running
            // returns, and later ones are refused.
            Reports().Close();
            if (m_listMenu) DestroyMenu(m_listMenu);
            return FALSE;
        }
        default: return FALSE;
    }
}

// ---- initialisation and layout

void MainDialog::OnInitDialog() {
    m_list = GetDlgItem(m_hwnd, IDC_LISTTAGS);
    m_plot = GetDlgItem(m_hwnd, IDC_RATEPLOT);
    m_hIcon =
        static_cast<HICON>(LoadImageW(m_instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    m_hIconSmall = static_cast<HICON>(LoadImageW(m_instance, MAKEINTRESOURCEW(IDR_MAINFRAME),
                                                 IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIconSmall));

    // The About item of the system menu.
    if (HMENU system = GetSystemMenu(m_hwnd, FALSE)) {
        wchar_t about[128] = {};
        if (LoadStringW(m_instance, IDS_ABOUTBOX, about, 128) > 0) {
            AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(system, MF_STRING, IDM_ABOUTBOX, about);
        }
    }
    m_listMenu = LoadMenuW(m_instance, MAKEINTRESOURCEW(IDR_LISTMENU));

    // The list: report view, owner data (the rows live in the core's table),
    // grid lines and full-row selection.
    ListView_SetExtendedListViewStyle(
        m_list, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
    // Room for a 96-bit EPC or TID, three words of user data, the two
    // passwords, the numbers, a reader time stamp with its zone and a GS1
    // identity.
    auto sample = [](int column) -> const char* {
        switch (column) {
            case kColEPC:
            case kColTID: return "E28011302B9C4D1E5F60A7B8";
            case kColUserData: return "0123456789AB";
            case kColPWD: return "0000000000000000";
            case kColCount: return "Count 00";
            case kColAntenna: return "Antenna";
            case kColRssi: return "RSSI (0-255)";
            case kColTime:
            case kColFirstSeen: return "2026-12-31 23:59:59.999 +00:00";
            default: return "urn:epc:id:sgtin:0614141.812345.6789";
        }
    };
    for (int c = 0; c < kColumns; ++c) {
        std::wstring heading = Widen(ColumnHeading(c));
        const std::wstring widest = Widen(sample(c));
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        column.fmt = NumericColumn(c) ? LVCFMT_RIGHT : LVCFMT_LEFT;
        column.cx = static_cast<int>(SendMessageW(m_list, LVM_GETSTRINGWIDTHW, 0,
                                                  reinterpret_cast<LPARAM>(widest.c_str()))) +
                    16;
        m_columnWidths[c] = column.cx;
        column.pszText = heading.data();
        column.iSubItem = c;
        SendMessageW(m_list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c),
                     reinterpret_cast<LPARAM>(&column));
    }

    // A status bar under everything: the status text in full and the link.
    m_statusBar =
        CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0,
                        0, m_hwnd, reinterpret_cast<HMENU>(IDC_STATUSBAR), m_instance, nullptr);
    RECT barRect;
    GetWindowRect(m_statusBar, &barRect);
    const int barHeight = barRect.bottom - barRect.top;

    // Remember where every control stands, then make room for the bar.
    RECT client;
    GetClientRect(m_hwnd, &client);
    RECT listRect;
    GetWindowRect(m_list, &listRect);
    MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&listRect), 2);
    m_listBottom = listRect.bottom;
    m_baseListHeight = listRect.bottom - listRect.top;
    m_minListHeight = m_baseListHeight / 2;
    RECT plotRect;
    GetWindowRect(m_plot, &plotRect);
    m_basePlotHeight = plotRect.bottom - plotRect.top;
    for (HWND child = GetWindow(m_hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (child == m_statusBar) continue;
        RECT rect;
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&rect), 2);
        int kind = kFixed;
        if (child == m_list)
            kind = kList;
        else if (child == m_plot)
            kind = kPlot;
        else if (rect.left >= listRect.right)
            kind = kRightColumn;
        else if (GetDlgCtrlID(child) == IDC_TAGCOUNT)
            kind = kBelowListWide;
        else if (rect.top >= listRect.bottom)
            kind = kBelowList;
        m_placed.push_back({child, rect, kind});
    }
    m_baseClient = {client.right, client.bottom};
    RECT window;
    GetWindowRect(m_hwnd, &window);
    m_minWindow = {window.right - window.left, window.bottom - window.top + barHeight};
    SetWindowPos(m_hwnd, nullptr, 0, 0, m_minWindow.cx, m_minWindow.cy, SWP_NOMOVE | SWP_NOZORDER);

    // Antennas: only antenna 1 ticked; the connection strings; Circle.
    for (int id : kAntennaIds) SetChecked(m_hwnd, id, false);
    SetChecked(m_hwnd, kAntennaIds[0], true);
    AddConnectString("192.168.1.116:9090", kTcp, false);
    AddConnectString("COM1:115200", kSerial, false);
    AddConnectString("UHF READER", kUsb, false);
    SendDlgItemMessageW(m_hwnd, IDC_COMBOCONNECT, CB_SETCURSEL, 0, 0);
    CheckRadioButton(m_hwnd, IDC_RADIOSINGLE, IDC_RADIOCIRCLE, IDC_RADIOCIRCLE);
    SetLink("Not connected!");
    UpdateButtons();
    UpdateTagCount();

    Reports().Reopen();
    g_reportWindow.store(m_hwnd);
    SetTimer(m_hwnd, kSecondTimer, 1000, nullptr);
    if (m_automation) PostMessageW(m_hwnd, WM_START_AUTOMATION, 0, 0);
}

void MainDialog::Layout(int width, int height) {
    if (m_placed.empty()) return;
    SendMessageW(m_statusBar, WM_SIZE, 0, 0);
    RECT barRect;
    GetWindowRect(m_statusBar, &barRect);
    const int barHeight = barRect.bottom - barRect.top;
    const int parts[2] = {std::max(width * 3 / 5, 1), -1};
    SendMessageW(m_statusBar, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));

    const int dw = std::max(0, width - static_cast<int>(m_baseClient.cx));
    const int dh = height - barHeight - static_cast<int>(m_baseClient.cy);
    // The plot takes a fifth of the height, the list what remains (it
    // gives up height to the plot down to a floor).
    const int dhPlot = std::max(0, (height - barHeight) / 5 - m_basePlotHeight);
    const int dhList = std::max(dh - dhPlot, m_minListHeight - m_baseListHeight);
    HDWP defer = BeginDeferWindowPos(static_cast<int>(m_placed.size()));
    for (const Placed& placed : m_placed) {
        RECT r = placed.rect;
        switch (placed.kind) {
            case kList:
                r.right += dw;
                r.bottom += dhList;
                break;
            case kRightColumn: OffsetRect(&r, dw, 0); break;
            case kBelowList: OffsetRect(&r, 0, dhList); break;
            case kBelowListWide:
                OffsetRect(&r, 0, dhList);
                r.right += dw;
                break;
            case kPlot:
                OffsetRect(&r, 0, dhList);
                r.right += dw;
                r.bottom += dhPlot;
                break;
            default: continue;
        }
        if (defer)
            defer = DeferWindowPos(defer, placed.window, nullptr, r.left, r.top, r.right - r.left,
                                   r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (defer) EndDeferWindowPos(defer);
    InvalidateRect(m_hwnd, nullptr, TRUE);
}

void MainDialog::AddConnectString(const std::string& text, int transport, bool select) {
    HWND combo = GetDlgItem(m_hwnd, IDC_COMBOCONNECT);
    const std::wstring wide = Widen(text);
    LRESULT index = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(wide.c_str()));
    if (index == CB_ERR)
        index = SendMessageW(combo, select ? CB_INSERTSTRING : CB_ADDSTRING,
                             select ? 0 : static_cast<WPARAM>(-1),
                             reinterpret_cast<LPARAM>(wide.c_str()));
    SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(index), transport);
    if (select) SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// ---- texts and buttons

void MainDialog::SetStatus(const std::string& text) {
    SetItemText(m_hwnd, IDC_STATUS, text);
    SendMessageW(m_statusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

std::string MainDialog::StatusText() const {
    return ItemText(m_hwnd, IDC_STATUS);
}

void MainDialog::SetLink(const std::string& text) {
    m_linkText = text;
    SetItemText(m_hwnd, IDC_CONNSTATE, m_connected ? "Connected." : "Not connected!");
    SendMessageW(m_statusBar, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

void MainDialog::ShowMessage(const std::string& text) {
    m_lastMessage = text;
    if (m_automation)
        std::printf("message: %s\n", text.c_str());
    else
        MessageBoxW(m_hwnd, Widen(text).c_str(), L"ZarnReaderDemo", MB_OK);
}

void MainDialog::UpdateButtons() {
    Enable(m_hwnd, IDC_CONNECT, !m_connected);
    Enable(m_hwnd, IDC_CONFIG, m_connected);
    const bool canRead = m_connected && !m_bReading;
    for (int id : {IDC_READEPC, IDC_READTID, IDC_CUSTOMREAD}) Enable(m_hwnd, id, canRead);
    if (HMENU menu = GetMenu(m_hwnd)) {
        auto item = [&](int id, bool on) {
            EnableMenuItem(menu, static_cast<UINT>(id),
                           MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
        };
        item(IDC_CONNECT, !m_connected);
        item(IDC_CONFIG, m_connected && !m_bReading);
        for (int id : {IDC_READEPC, IDC_READTID, IDC_CUSTOMREAD}) item(id, canRead);
        item(ID_WRITETAG, !m_bReading);
    }
}

void MainDialog::UpdateTagCount() {
    std::string text = "Tags: " + std::to_string(m_table.Size());
    if (!m_filter.empty()) text += " (" + std::to_string(m_view.size()) + " shown)";
    // Not an error: the reading slowed down while the list caught up.
    const uint64_t held = Reports().FullWaits();
    if (held != 0) text += "; reader held back " + std::to_string(held) + " times";
    SetItemText(m_hwnd, IDC_TAGCOUNT, text);
}

// ---- commands

void MainDialog::OnCommand(int id, int code) {
    if (id == IDC_FILTER) {
        if (code == EN_CHANGE) SetFilter(ItemText(m_hwnd, IDC_FILTER));
        return;
    }
    if (code != BN_CLICKED && code != 0 && code != 1) return;
    switch (id) {
        case IDC_CONNECT: OnConnect(); break;
        case IDC_DISCONNECT: OnDisconnect(); break;
        case IDC_READEPC: OnReadEPC(); break;
        case IDC_READTID: OnReadTID(); break;
        case IDC_CUSTOMREAD: OnCustomRead(); break;
        case IDC_STOP: OnStop(); break;
        case IDC_CONFIG: OnConfig(); break;
        case IDC_READERVERSION:
        case IDC_SN:
        case IDC_MAC:
        case IDC_BASEBAND: OnReaderInfo(id); break;
        case IDC_TESTDLL: OnTestDll(); break;
        case IDC_TESTCALLBACK: OnTestCallback(); break;
        case ID_WRITETAG: OnWriteTag(); break;
        case IDC_EXPORT:
        case ID_FILE_EXPORT: OnExport(); break;
        case IDC_CLEAR:
        case ID_VIEW_CLEAR: OnClear(); break;
        case ID_HELP_ABOUT: RunModal(IDD_ABOUTBOX, AboutDialogProc, 0, IDOK); break;
        case IDCANCEL:
        case ID_FILE_EXIT: EndDialog(m_hwnd, m_exitCode); break;
        default: break;
    }
}

void MainDialog::OnConnect() {
    HWND combo = GetDlgItem(m_hwnd, IDC_COMBOCONNECT);
    m_connect = ItemText(m_hwnd, IDC_COMBOCONNECT);  // kept also when the connection fails
    // An item of the list opens with its own transport; a typed text opens
    // a serial line when it names one ("COM…" or "\\.\COM…"), else TCP.
    int transport = kTcp;
    const std::wstring wide = Widen(m_connect);
    const LRESULT item = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                      reinterpret_cast<LPARAM>(wide.c_str()));
    if (item != CB_ERR && ItemText(m_hwnd, IDC_COMBOCONNECT) == m_connect &&
        SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(item), 0) ==
            static_cast<LRESULT>(wide.size()))
        transport =
            static_cast<int>(SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(item), 0));
    else if (m_connect.rfind("COM", 0) == 0 || m_connect.rfind("\\\\.\\", 0) == 0)
        transport = kSerial;

    int32_t result = ZR_ERR_OPEN;
    switch (transport) {
        case kSerial: result = ZROpenSerialConnect(m_connect.c_str(), TagCallback); break;
        case kUsb: result = ZROpenUsbConnect(m_connect.c_str(), TagCallback); break;
        default: result = ZROpenTcpConnect(m_connect.c_str(), TagCallback); break;
    }
    if (result != ZR_OK) {
        SetStatus(FailureText("Connect failed", result));
        return;
    }
    SetStatus(ConnectOkText(static_cast<zarn::demo::Transport>(transport)));
    m_connected = true;
    SetLink("Connected to " + m_connect);
    UpdateButtons();
    // The antennas the reader has: the others cannot be chosen.
    int32_t powers[kAntennas];
    if (ZRGetReaderPower(m_connect.c_str(), powers, kAntennas) == ZR_OK)
        ApplyAntennasPresent(AntennasPresent(powers));
}

void MainDialog::ApplyAntennasPresent(uint32_t mask) {
    for (int i = 0; i < kAntennas; ++i) {
        const bool present = (mask >> i & 1u) != 0;
        Enable(m_hwnd, kAntennaIds[i], present);
        if (!present) SetChecked(m_hwnd, kAntennaIds[i], false);
    }
}

void MainDialog::OnDisconnect() {
    const int32_t result = CloseConnection(m_connect);
    if (result != ZR_OK) {
        SetStatus(FailureText("Disconnected failed", result));
        return;
    }
    m_connected = false;
    SetLink("Not connected!");
    for (int id : kAntennaIds) Enable(m_hwnd, id, true);
    SetStatus("Disconnected OK");
    UpdateButtons();
}

void MainDialog::OnLinkCheck() {
    if (!m_connected) return;
    int32_t reason = ZR_LINK_REASON_NONE;
    if (ZRGetLinkState(m_connect.c_str(), &reason) == ZR_LINK_UP) return;
    // Every request on this connection would fail now: close it, so that
    // Connect can open the same name again.
    CloseConnection(m_connect);
    m_connected = false;
    // No read goes on without a link.
    m_bReading = false;
    m_rate.Reset();
    SetItemText(m_hwnd, IDC_RATE, "");
    const std::string text = LinkLostText(reason);
    SetLink(text);
    SetStatus(text);
    UpdateButtons();
}

void MainDialog::OnStop() {
    const int32_t result = WithBoundLifted([&] { return ZRStopRead(m_connect.c_str()); });
    if (result != ZR_OK) {
        SetStatus(FailureText("Stop failed", result));
        return;
    }
    SetStatus("Stop OK");
    m_bReading = false;
    UpdateButtons();
}

// ---- reads

uint32_t MainDialog::ComputeAntennaMask() const {
    bool ticked[kAntennas];
    for (int i = 0; i < kAntennas; ++i) ticked[i] = Checked(m_hwnd, kAntennaIds[i]);
    return AntennaMask(ticked);
}

void MainDialog::SetAntennaMask(uint32_t mask) {
    for (int i = 0; i < kAntennas; ++i) SetChecked(m_hwnd, kAntennaIds[i], (mask >> i & 1u) != 0);
}

void MainDialog::SetContinuous(bool continuous) {
    CheckRadioButton(m_hwnd, IDC_RADIOSINGLE, IDC_RADIOCIRCLE,
                     continuous ? IDC_RADIOCIRCLE : IDC_RADIOSINGLE);
}

void MainDialog::OnClear() {
    FlushReports();  // reports that arrived before the click belong to the old list
    m_table.Clear();
    m_rate.Reset();
    RebuildView();
    SetRatePlotSeries(m_plot, {});
}

int32_t MainDialog::StartRead(int readType, const char* matchText, const int32_t* starts,
                              const int32_t* lengths, uint32_t count) {
    m_dwAntennaMask = ComputeAntennaMask();
    const int32_t readMode = Checked(m_hwnd, IDC_RADIOSINGLE) ? ZR_READ_SINGLE : ZR_READ_CONTINUOUS;
    const int32_t result = ZRReadEPC(m_connect.c_str(), m_dwAntennaMask, readMode, readType,
                                     nullptr, matchText, starts, count, lengths, count);
    if (result != ZR_OK) return result;
    // Every read counts afresh: nothing of an earlier read is in the rate.
    m_rate.Start(GetTickCount());
    SetItemText(m_hwnd, IDC_RATE, "");
    if (readMode == ZR_READ_CONTINUOUS) {
        m_bReading = true;
        m_startTick = GetTickCount();
        UpdateButtons();
    }
    return result;
}

void MainDialog::PlainRead(int readType) {
    OnClear();  // before the call, whatever its outcome
    const bool epc = readType == ZR_READ_EPC;
    const int32_t result = StartRead(readType, nullptr, nullptr, nullptr, 0);
    if (result == ZR_OK)
        SetStatus(epc ? "Reading EPC..." : "Reading TID...");
    else
        SetStatus(FailureText(epc ? "Read EPC failed" : "Read TID failed", result));
}

void MainDialog::OnReadEPC() {
    PlainRead(ZR_READ_EPC);
}

void MainDialog::OnReadTID() {
    PlainRead(ZR_READ_EPC_TID);
}

void MainDialog::OnCustomRead() {
    CustomReadChoice choice;
    if (RunModal(IDD_CUSTOM, CustomReadDialogProc, reinterpret_cast<LPARAM>(&choice), IDOK) != IDOK)
        return;
    const std::optional<ReadRequest> request = BuildCustomRead(choice);
    if (!request) return;  // nothing ticked: no read
    OnClear();
    const int32_t result = StartRead(
        request->readType, request->matchText.empty() ? nullptr : request->matchText.c_str(),
        request->starts, request->lengths, ZR_READ_ARRAY_SIZE);
    if (result == ZR_OK)
        SetStatus("Custom Reading...");
    else
        SetStatus(FailureText("Custom Read failed", result));
}

// ---- tag reports and the list

void MainDialog::TakeReports() {
    for (TagRecord& record : Reports().TakeAll()) m_reports.push_back(std::move(record));
    // One at a time from the member: a report's handling may service input
    // that takes the reports again, and the later ones must wait their turn.
    while (!m_reports.empty()) {
        const TagRecord record = std::move(m_reports.front());
        m_reports.pop_front();
        OnReport(record);
    }
}

void MainDialog::OnReport(const TagRecord& record) {
    if (record.type == ZR_TAG_READ_END) {
        SetStatus("Reading Stopped");
        m_tagCount = 0;
        return;
    }
    m_table.Merge(record);
    ++m_tagCount;
    const uint32_t now = GetTickCount();
    m_rate.Add(record.antenna, 1, now);
    ScheduleView();
    if (now - m_lastServiceTick >= kServiceMs) Service(now);
}

void MainDialog::Service(uint32_t now) {
    // Posted messages come before input, painting and timers: while the
    // reports flood in, the queue is never empty and those would wait for
    // the flood to end. So the report handler does their work itself, ten
    // times a second: the list, the one-second figures, the scripted run's
    // end, and the input and painting that are waiting.
    if (m_inService) return;
    m_inService = true;
    m_lastServiceTick = now;
    if (m_viewPending) {
        KillTimer(m_hwnd, kViewTimer);
        m_viewPending = false;
        RebuildView();
    }
    if (now - m_lastSecondTick >= 1000) {
        m_lastSecondTick = now;
        OnTimer();
    }
    if (m_scriptArmed && static_cast<int32_t>(now - m_scriptDeadline) >= 0) {
        KillTimer(m_hwnd, kScriptTimer);
        m_scriptArmed = false;
        FinishScript();
    }
    MSG input;
    while (PeekMessageW(&input, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) {
        if (!IsDialogMessageW(m_hwnd, &input)) {
            TranslateMessage(&input);
            DispatchMessageW(&input);
        }
    }
    RedrawWindow(m_hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    m_inService = false;
}

void MainDialog::FlushReports() {
    // The notifications are spent: what they announced is taken here.
    MSG pending;
    while (PeekMessageW(&pending, m_hwnd, WM_TAG_REPORT, WM_TAG_REPORT, PM_REMOVE)) {
    }
    TakeReports();
    if (m_viewPending) {
        KillTimer(m_hwnd, kViewTimer);
        m_viewPending = false;
    }
    RebuildView();
}

void MainDialog::ScheduleView() {
    // Reports come in floods: the list is brought up to date at most ten
    // times a second, not once per report.
    if (m_viewPending) return;
    m_viewPending = true;
    SetTimer(m_hwnd, kViewTimer, kViewDelayMs, nullptr);
}

long MainDialog::SelectedTableRow() const {
    const int selected = ListView_GetNextItem(m_list, -1, LVNI_SELECTED);
    if (selected < 0 || static_cast<size_t>(selected) >= m_view.size()) return -1;
    return static_cast<long>(m_view[static_cast<size_t>(selected)]);
}

void MainDialog::RebuildView() {
    const long selected = SelectedTableRow();
    m_view.clear();
    m_view.reserve(m_table.Size());
    for (size_t row = 0; row < m_table.Size(); ++row)
        if (RowMatches(m_table.Row(row), m_filter)) m_view.push_back(row);
    if (m_sortColumn >= 0) {
        const int column = m_sortColumn;
        const bool descending = m_sortDescending;
        std::stable_sort(m_view.begin(), m_view.end(), [&](size_t a, size_t b) {
            const int order = CompareRows(m_table.Row(a), m_table.Row(b), column);
            return descending ? order > 0 : order < 0;
        });
    }
    ListView_SetItemCountEx(m_list, static_cast<int>(m_view.size()),
                            LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    // The selection follows its tag, wherever the sort puts it.
    ListView_SetItemState(m_list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (selected >= 0) {
        const auto at = std::find(m_view.begin(), m_view.end(), static_cast<size_t>(selected));
        if (at != m_view.end())
            ListView_SetItemState(m_list, static_cast<int>(at - m_view.begin()),
                                  LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    // The memory and GS1 columns show once some tag has text in them, as the Qt
    // demo does: an EPC read does not fill the list with empty columns.
    for (int c : {kColTID, kColUserData, kColPWD, kColGs1}) {
        const int width = m_table.ColumnFilled(c) ? m_columnWidths[c] : 0;
        if (ListView_GetColumnWidth(m_list, c) != width) ListView_SetColumnWidth(m_list, c, width);
    }
    InvalidateRect(m_list, nullptr, FALSE);
    UpdateTagCount();
}

std::string MainDialog::ShownCell(size_t viewRow, int column) const {
    if (viewRow >= m_view.size()) return {};
    return CellText(m_table.Row(m_view[viewRow]), column);
}

void MainDialog::SortBy(int column) {
    if (column == m_sortColumn)
        m_sortDescending = !m_sortDescending;
    else {
        m_sortColumn = column;
        m_sortDescending = false;
    }
    // The arrow in the header shows the order.
    HWND header = ListView_GetHeader(m_list);
    for (int c = 0; c < kColumns; ++c) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (c == m_sortColumn) item.fmt |= m_sortDescending ? HDF_SORTDOWN : HDF_SORTUP;
        SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
    }
    RebuildView();
}

void MainDialog::SetFilter(const std::string& text) {
    if (text == m_filter) return;
    m_filter = text;
    if (ItemText(m_hwnd, IDC_FILTER) != text) SetItemText(m_hwnd, IDC_FILTER, text);
    RebuildView();
}

LRESULT MainDialog::OnNotify(NMHDR* header) {
    if (header->hwndFrom != m_list) return 0;
    switch (header->code) {
        case LVN_GETDISPINFOW: {
            auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
            if ((info->item.mask & LVIF_TEXT) && info->item.cchTextMax > 0) {
                const std::wstring text =
                    Widen(ShownCell(static_cast<size_t>(info->item.iItem), info->item.iSubItem));
                const size_t n =
                    std::min(text.size(), static_cast<size_t>(info->item.cchTextMax - 1));
                std::copy_n(text.data(), n, info->item.pszText);
                info->item.pszText[n] = L'\0';
            }
            return 0;
        }
        case LVN_COLUMNCLICK: SortBy(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem); return 0;
        default: return 0;
    }
}

bool MainDialog::SaveShownCsv(const std::string& path, std::string* error) const {
    return SaveCsv(path, m_table, m_view, error);
}

void MainDialog::OnExport() {
    FlushReports();
    wchar_t file[MAX_PATH] = L"tags.csv";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = m_hwnd;
    dialog.lpstrFilter = L"CSV files (*.csv)\0*.csv\0All files\0*.*\0";
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrDefExt = L"csv";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    if (!GetSaveFileNameW(&dialog)) return;
    std::string error;
    const std::string path = Narrow(file);
    if (SaveShownCsv(path, &error))
        SetStatus("Exported " + std::to_string(m_view.size()) + " tags to " + path);
    else
        SetStatus("Export failed: " + error);
}

// ---- the timer

void MainDialog::OnTimer() {
    OnLinkCheck();
    const uint32_t now = GetTickCount();
    SetRatePlotSeries(m_plot, m_rate.Series(now));
    UpdateTagCount();
    if (!m_bReading) return;
    const uint32_t elapsedMs = now - m_startTick;
    if (elapsedMs < 1000) return;  // nothing shown in the first second
    SetItemText(m_hwnd, IDC_TIME, ElapsedText(elapsedMs));
    double rate = 0;
    if (m_rate.Rate(now, &rate)) SetItemText(m_hwnd, IDC_RATE, RateText(rate));
}

// ---- reader information, self-tests, dialogs

void MainDialog::OnReaderInfo(int id) {
    char buffer[256] = {};
    int32_t result = ZR_OK;
    std::string success;
    std::string failure;
    switch (id) {
        case IDC_READERVERSION: {
            char version[128] = {};
            char model[128] = {};
            uint32_t runTime = 0;
            result = ZRGetReaderInfo(m_connect.c_str(), version, model, &runTime);
            std::snprintf(buffer, sizeof buffer, "Version:%s\r\nModel:%s\r\n Runtime:%dS", version,
                          model, static_cast<int>(runTime));
            failure = "Read version failed";
            break;
        }
        case IDC_SN:
            result = ZRGetReaderSN(m_connect.c_str(), buffer);
            failure = "Read SN failed";
            break;
        case IDC_MAC:
            result = ZRGetReaderMAC(m_connect.c_str(), buffer);
            failure = "Read MAC failed";
            break;
        default:
            result = ZRGetBaseBandInfo(m_connect.c_str(), buffer);
            failure = "Read baseband failed";
            break;
    }
    buffer[sizeof buffer - 1] = '\0';
    ShowMessage(result == ZR_OK ? std::string(buffer) : FailureText(failure, result));
}

void MainDialog::OnTestDll() {
    const char* text = ZRTest();
    ShowMessage(text ? text : "");
}

void MainDialog::OnTestCallback() {
    g_testCallbackText.clear();
    ZRTestCallBack(TestCallback);  // result ignored; the callback shows the text
    m_lastMessage = g_testCallbackText;
    if (m_automation) std::printf("message: %s\n", g_testCallbackText.c_str());
}

void MainDialog::OnConfig() {
    if (m_bReading) return;
    std::string connect = m_connect;
    RunModal(IDD_CONF, ConfigDialogProc, reinterpret_cast<LPARAM>(&connect), IDCANCEL,
             {IDC_CONF_GETPOWER, IDC_CONF_GETTIME}, {IDC_CONF_POWERSTATUS, IDC_CONF_TIMESTATUS});
}

void MainDialog::OnWriteTag() {
    if (m_bReading) return;
    const long row = SelectedTableRow();
    if (row < 0) return;
    WriteRequest request;
    request.epc = m_table.Row(static_cast<size_t>(row)).epc;
    request.tid = m_table.Row(static_cast<size_t>(row)).tid;
    if (request.epc.empty()) return;
    request.connect = m_connect;
    request.antennaMask = m_dwAntennaMask;  // the last read's, not the boxes' now
    if (RunModal(IDD_WRITE, WriteDialogProc, reinterpret_cast<LPARAM>(&request), IDOK, {},
                 {IDC_WR_STATUS, IDC_WR_PREVIEW}) != IDOK)
        return;
    // The list shows the tag's new EPC; later reads of it merge into the row.
    if (request.area == ZR_AREA_EPC) {
        m_table.ReplaceEpc(static_cast<size_t>(row), request.dataHex);
        RebuildView();
    }
    SetStatus("Write OK");
}

INT_PTR MainDialog::RunModal(int templateId, DLGPROC proc, LPARAM param, int confirmWith,
                             std::initializer_list<int> presses,
                             std::initializer_list<int> reports) {
    if (!m_automation)
        return DialogBoxParamW(m_instance, MAKEINTRESOURCEW(templateId), m_hwnd, proc, param);
    // Automated: the dialog opens as a user would see it, its buttons are
    // clicked through its own handler, and it is pictured.
    HWND dialog = CreateDialogParamW(m_instance, MAKEINTRESOURCEW(templateId), m_hwnd, proc, param);
    if (!dialog) return -1;
    ShowWindow(dialog, SW_SHOW);
    UpdateWindow(dialog);
    auto keepReports = [&] {
        std::string texts;
        for (int id : reports) texts += (texts.empty() ? "" : "; ") + ItemText(dialog, id);
        if (!texts.empty()) m_lastMessage = texts;
    };
    // A multi-line edit box does not report text set by WM_SETTEXT as a
    // change; typing does, so the dialog is told as if typed.
    for (const auto& [id, text] : m_autoTyping) {
        SetItemText(dialog, id, text);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    }
    m_autoTyping.clear();
    for (int id : presses) SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    keepReports();
    if (!m_options.screenshotDir.empty())
        SaveScreenshot(dialog, "dialog-" + std::to_string(templateId));
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(confirmWith, BN_CLICKED), 0);
    // A dialog that ended answers with its result; one that stayed open
    // (a refused write) is closed as Cancel.
    const bool open = IsWindowVisible(dialog) != FALSE;
    if (open) keepReports();
    DestroyWindow(dialog);
    return open ? IDCANCEL : confirmWith;
}

}  // namespace zarn::demo::win32
