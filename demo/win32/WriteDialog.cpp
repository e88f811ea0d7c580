// The write dialog: one ZRWriteEPC call; it closes on success and stays
// open with the reason otherwise, so the user can correct and try again.
#include "ZarnReaderAPI.h"
#include "demo/core/ResultText.h"
#include "demo/win32/Dialogs.h"
#include "demo/win32/WinText.h"
#include "demo/win32/resource.h"

namespace zarn::demo::win32 {

INT_PTR CALLBACK WriteDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* request = reinterpret_cast<WriteRequest*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            request = reinterpret_cast<WriteRequest*>(lParam);
            SetItemText(dialog, IDC_WR_EPC, request->epc);
            SetItemText(dialog, IDC_WR_TID, request->tid);
            Enable(dialog, IDC_WR_EPC, false);  // they show the tag
            Enable(dialog, IDC_WR_TID, false);
            SetItemText(dialog, IDC_WR_PASSWORD, "00000000");
            SendDlgItemMessageW(dialog, IDC_WR_PASSWORD, EM_LIMITTEXT, 8, 0);
            SendDlgItemMessageW(dialog, IDC_WR_DATA, EM_LIMITTEXT, 1020, 0);
            CheckRadioButton(dialog, IDC_WR_MATCHEPC, IDC_WR_MATCHTID, IDC_WR_MATCHEPC);
            CheckRadioButton(dialog, IDC_WR_WRITEEPC, IDC_WR_WRITEUSER, IDC_WR_WRITEEPC);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK && request) {
                const std::string data = ItemText(dialog, IDC_WR_DATA);
                const std::string password = ItemText(dialog, IDC_WR_PASSWORD);
                const int area = Checked(dialog, IDC_WR_WRITEEPC) ? ZR_AREA_EPC : ZR_AREA_USER;
                const bool byEpc = Checked(dialog, IDC_WR_MATCHEPC);
                const std::string& match = byEpc ? request->epc : request->tid;
                request->result = ZRWriteEPC(request->connect.c_str(), request->antennaMask, area,
                                             data.c_str(), byEpc ? ZR_AREA_EPC : ZR_AREA_TID,
                                             match.c_str(), password.c_str(), 0, 0, 0);
                if (request->result != ZR_OK) {
                    SetItemText(dialog, IDC_WR_STATUS,
                                FailureText("Write failed", request->result));
                    return TRUE;
                }
                request->dataHex = data;
                request->area = area;
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

}  // namespace zarn::demo::win32
