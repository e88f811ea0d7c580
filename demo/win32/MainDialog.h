// The main dialog of the Win32 demo: widgets and events over the portable
// core (demo/core), which holds the tag list, rates, texts and rules.
//
// The library's callback, on its own thread, queues a copy of each tag
// record (demo/core/ReportQueue) and posts window message WM_USER + 1 when
// the queue was empty; the dialog then takes every queued record, in
// order, on its own thread. A one-second timer shows the elapsed time and
// rate, redraws the plot and notices a lost link.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "demo/core/RateMeter.h"
#include "demo/core/ScriptedRun.h"
#include "demo/core/TagTable.h"

namespace zarn::demo::win32 {

constexpr UINT WM_TAG_REPORT = WM_USER + 1;

struct DemoOptions {
    ScriptedRun run;
    bool selfTest = false;
    std::string screenshotDir;  // empty: no pictures
};

class MainDialog {
public:
    explicit MainDialog(const DemoOptions& options) : m_options(options) {}
    // Runs the dialog modally; the process's exit code.
    int Run(HINSTANCE instance);

    // The handlers, as the buttons and menus call them (and the self-test).
    void OnConnect();
    void OnDisconnect();
    void OnReadEPC();
    void OnReadTID();
    void OnCustomRead();
    void OnStop();
    void OnConfig();
    void OnWriteTag();
    void OnReaderInfo(int id);
    void OnTestDll();
    void OnTestCallback();
    void OnClear();
    void OnExport();
    void OnTimer();
    void OnLinkCheck();
    void SortBy(int column);
    void SetFilter(const std::string& text);
    // Applies every report already posted to the dialog.
    void FlushReports();

    HWND Window() const { return m_hwnd; }
    std::string StatusText() const;
    std::string LinkText() const { return m_linkText; }
    bool Connected() const { return m_connected; }
    bool Reading() const { return m_bReading; }
    const TagTable& Table() const { return m_table; }
    const std::vector<size_t>& View() const { return m_view; }
    // The text a list cell shows (row of the view).
    std::string ShownCell(size_t viewRow, int column) const;
    // The last message box's text (in automation it is not shown).
    const std::string& LastMessage() const { return m_lastMessage; }
    void AddConnectString(const std::string& text, int transport, bool select);
    void SetAntennaMask(uint32_t mask);
    void SetContinuous(bool continuous);
    bool SaveShownCsv(const std::string& path, std::string* error) const;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnCommand(int id, int code);
    LRESULT OnNotify(NMHDR* header);
    void TakeReports();
    void OnReport(const TagRecord& record);
    void Layout(int width, int height);
    void RebuildView();
    void ScheduleView();
    void Service(uint32_t now);
    void UpdateButtons();
    void UpdateTagCount();
    void SetStatus(const std::string& text);
    void SetLink(const std::string& text);
    void ShowMessage(const std::string& text);
    // Runs a dialog modally; in automation it is shown, `presses` are
    // clicked, it is pictured, the texts of `reports` are kept as the last
    // message, and it is answered with `confirmWith`.
    INT_PTR RunModal(int templateId, DLGPROC proc, LPARAM param, int confirmWith,
                     std::initializer_list<int> presses = {},
                     std::initializer_list<int> reports = {});
    int32_t StartRead(int readType, const char* matchText, const int32_t* starts,
                      const int32_t* lengths, uint32_t count);
    void PlainRead(int readType);
    uint32_t ComputeAntennaMask() const;
    void ApplyAntennasPresent(uint32_t mask);
    long SelectedTableRow() const;
    void StartScript();
    void FinishScript();
    void Fail(const std::string& why);
    void RunSelfTest();
    void SaveScreenshot(HWND window, const std::string& name);

    DemoOptions m_options;
    HINSTANCE m_instance = nullptr;
    HWND m_hwnd = nullptr;
    HWND m_list = nullptr;
    HWND m_statusBar = nullptr;
    HWND m_plot = nullptr;
    HICON m_hIcon = nullptr;
    HICON m_hIconSmall = nullptr;
    HMENU m_listMenu = nullptr;

    std::string m_connect;  // the connection string of the last Connect
    bool m_connected = false;
    bool m_bReading = false;
    uint32_t m_dwAntennaMask = 1;
    uint32_t m_tagCount = 0;
    uint32_t m_startTick = 0;

    TagTable m_table;
    std::deque<TagRecord> m_reports;  // taken from the queue, not yet handled
    std::vector<size_t> m_view;       // rows of m_table shown, in the order shown
    int m_sortColumn = -1;
    int m_columnWidths[kColumns] = {};
    bool m_sortDescending = false;
    std::string m_filter;
    bool m_viewPending = false;
    RateMeter m_rate;
    std::string m_linkText;
    std::string m_lastMessage;
    bool m_automation = false;  // scripted run or self-test: no message boxes
    // In automation: texts typed into the next dialog's edit boxes (id, text).
    std::vector<std::pair<int, std::string>> m_autoTyping;
    int m_exitCode = 0;
    uint32_t m_lastServiceTick = 0;
    uint32_t m_lastSecondTick = 0;
    bool m_inService = false;
    bool m_scriptArmed = false;  // the scripted run waits for its end
    uint32_t m_scriptDeadline = 0;

    // Layout: the template's client size and each control's first place.
    struct Placed {
        HWND window;
        RECT rect;
        int kind;
    };
    std::vector<Placed> m_placed;
    SIZE m_baseClient{};
    SIZE m_minWindow{};
    int m_listBottom = 0;
    int m_baseListHeight = 0;
    int m_minListHeight = 0;
    int m_basePlotHeight = 0;
};

}  // namespace zarn::demo::win32
