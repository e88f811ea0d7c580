// The dialogs the main dialog opens, and the rate plot control. Each is a
// dialog procedure over a template of ZarnReaderDemo.rc; what it needs
// comes in the creation parameter and what it collected goes back there.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "demo/core/ReaderRules.h"

namespace zarn::demo::win32 {

// The About box (template 100): no behaviour of its own.
INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The configuration dialog (template 129): antenna powers and the clock.
// Parameter: the connection string (const std::string*).
INT_PTR CALLBACK ConfigDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The custom read dialog (template 132). Parameter: a CustomReadChoice,
// filled only when the dialog ends with IDOK.
INT_PTR CALLBACK CustomReadDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The write dialog (template 131). Parameter: a WriteRequest.
struct WriteRequest {
    std::string connect;
    std::string epc;
    std::string tid;
    uint32_t antennaMask = 1;
    // Set by the dialog: the data written and the result of the last try.
    std::string dataHex;
    int area = 1;
    int32_t result = 1;
};
INT_PTR CALLBACK WriteDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The rate plot: a child window class ("ZarnRatePlot") that draws the reads
// per second of each antenna over the last minute with GDI.
void RegisterRatePlot(HINSTANCE instance);
void SetRatePlotSeries(HWND plot, std::map<int, std::vector<uint32_t>> series);

}  // namespace zarn::demo::win32
