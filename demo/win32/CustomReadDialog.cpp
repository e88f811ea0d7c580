// The custom read dialog and the About box: they make no library call.
// clang-format off: windows.h first, the other Windows headers need its types
#include <windows.h>
// clang-format on
#include <commctrl.h>

#include "demo/win32/Dialogs.h"
#include "demo/win32/WinText.h"
#include "demo/win32/resource.h"

namespace zarn::demo::win32 {
namespace {

// Appends to the combo box's list.
void AddItem(HWND dialog, int id, const wchar_t* text) {
    SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

// A start index of -1 searches the whole list and selects the first item that begins with the
// text.
void SelectItem(HWND dialog, int id, const wchar_t* text) {
    SendDlgItemMessageW(dialog, id, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                        reinterpret_cast<LPARAM>(text));
}

// Every opening starts from these defaults.
void InitCustomRead(HWND dialog) {
    // The items are added at each WM_INITDIALOG, into the controls of that new dialog.
    AddItem(dialog, IDC_CUS_READMODE, L"Auto");
    AddItem(dialog, IDC_CUS_READMODE, L"Fixed");
    SelectItem(dialog, IDC_CUS_READMODE, L"Auto");
    SetItemText(dialog, IDC_CUS_TIDLENGTH, "6");
    SetItemText(dialog, IDC_CUS_USERSTART, "0");
    SetItemText(dialog, IDC_CUS_USERLENGTH, "6");
    SetItemText(dialog, IDC_CUS_PWDSTART, "0");
    SetItemText(dialog, IDC_CUS_PWDLENGTH, "4");
    AddItem(dialog, IDC_CUS_MATCHTYPE, L"EPC");
    AddItem(dialog, IDC_CUS_MATCHTYPE, L"TID");
    AddItem(dialog, IDC_CUS_MATCHTYPE, L"User");
    SelectItem(dialog, IDC_CUS_MATCHTYPE, L"EPC");
    SetItemText(dialog, IDC_CUS_MATCHSTART, "0");
    SetItemText(dialog, IDC_CUS_MATCHCONTENT, "");
    // All three memory banks are read by default; matching is off.
    SetChecked(dialog, IDC_CUS_READTID, true);
    SetChecked(dialog, IDC_CUS_READUSER, true);
    SetChecked(dialog, IDC_CUS_READPWD, true);
    SetChecked(dialog, IDC_CUS_MATCHREAD, false);
}

// Copies the controls into choice as they stand, with no check of ranges here.
void Collect(HWND dialog, CustomReadChoice* choice) {
    choice->readTid = Checked(dialog, IDC_CUS_READTID);
    choice->readUser = Checked(dialog, IDC_CUS_READUSER);
    choice->readPwd = Checked(dialog, IDC_CUS_READPWD);
    choice->matchRead = Checked(dialog, IDC_CUS_MATCHREAD);
    // Any text other than "Auto" gives 1, the Fixed mode.
    choice->readMode = ItemText(dialog, IDC_CUS_READMODE) == "Auto" ? 0 : 1;
    choice->tidLength = ParseDecimal(ItemText(dialog, IDC_CUS_TIDLENGTH));
    choice->userStart = ParseDecimal(ItemText(dialog, IDC_CUS_USERSTART));
    choice->userLength = ParseDecimal(ItemText(dialog, IDC_CUS_USERLENGTH));
    choice->pwdStart = ParseDecimal(ItemText(dialog, IDC_CUS_PWDSTART));
    choice->pwdLength = ParseDecimal(ItemText(dialog, IDC_CUS_PWDLENGTH));
    const std::string type = ItemText(dialog, IDC_CUS_MATCHTYPE);
    // EPC gives 1, TID gives 2, and any other text, User included, gives 3.
    choice->matchType = type == "EPC" ? 1 : type == "TID" ? 2 : 3;
    choice->matchStart = ParseDecimal(ItemText(dialog, IDC_CUS_MATCHSTART));
    choice->matchContent = ItemText(dialog, IDC_CUS_MATCHCONTENT);
}

}  // namespace

INT_PTR CALLBACK CustomReadDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            // The caller's CustomReadChoice pointer, read back only on OK.
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            InitCustomRead(dialog);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                auto* choice =
                    reinterpret_cast<CustomReadChoice*>(GetWindowLongPtrW(dialog, DWLP_USER));
                if (!choice) return TRUE;  // nothing to fill: the dialog stays open
                Collect(dialog, choice);
                // The dialog ends only after Collect, so an IDOK result always means choice was
                // filled.
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                // Cancel leaves choice as the caller made it.
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    // TRUE lets the system give focus to the default control.
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        // The dialog's result is the pressed button's id.
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

}  // namespace zarn::demo::win32
