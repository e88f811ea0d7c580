// The write dialog: one ZRWriteEPC call; it closes on success and stays
// open with the reason otherwise, so the user can correct and try again.
// Besides hex, the EPC bank takes a GS1 URI or element string, which the
// core encodes (as in the Qt dialog); the line under the choices shows what
// would be written, or why nothing would, and a refused input is never
// sent to the reader.
#include <string>

#include "ZarnReaderAPI.h"
#include "demo/core/Gs1Text.h"
#include "demo/core/ResultText.h"
#include "demo/win32/Dialogs.h"
#include "demo/win32/WinText.h"
#include "demo/win32/resource.h"

namespace zarn::demo::win32 {
namespace {

constexpr int kMaxFilter = 63;
constexpr int kMinPrefixDigits = 6;
constexpr int kMaxPrefixDigits = 12;

void AddChoice(HWND dialog, int id, const std::string& text, LPARAM value) {
    const std::wstring wide = Widen(text);
    const LRESULT index =
        SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    SendDlgItemMessageW(dialog, id, CB_SETITEMDATA, static_cast<WPARAM>(index), value);
}

// The value of the selected item; `fallback` when none is selected.
LPARAM Choice(HWND dialog, int id, LPARAM fallback) {
    const LRESULT index = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return fallback;
    return SendDlgItemMessageW(dialog, id, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
}

void InitChoices(HWND dialog) {
    AddChoice(dialog, IDC_WR_FILTER, "auto", -1);
    for (int filter = 0; filter <= kMaxFilter; ++filter)
        AddChoice(dialog, IDC_WR_FILTER, std::to_string(filter), filter);
    // Item data of a scheme: its place in EncodableSchemes(), -1 the smallest.
    AddChoice(dialog, IDC_WR_SCHEME, "smallest", -1);
    const std::vector<std::string>& schemes = EncodableSchemes();
    for (size_t i = 0; i < schemes.size(); ++i)
        AddChoice(dialog, IDC_WR_SCHEME, schemes[i], static_cast<LPARAM>(i));
    AddChoice(dialog, IDC_WR_PREFIX, "auto", -1);
    for (int digits = kMinPrefixDigits; digits <= kMaxPrefixDigits; ++digits)
        AddChoice(dialog, IDC_WR_PREFIX, std::to_string(digits), digits);
    for (int id : {IDC_WR_FILTER, IDC_WR_SCHEME, IDC_WR_PREFIX})
        SendDlgItemMessageW(dialog, id, CB_SETCURSEL, 0, 0);
}

Gs1Choices ChosenGs1(HWND dialog) {
    Gs1Choices choices;
    choices.filter = static_cast<int>(Choice(dialog, IDC_WR_FILTER, -1));
    const LPARAM scheme = Choice(dialog, IDC_WR_SCHEME, -1);
    const std::vector<std::string>& schemes = EncodableSchemes();
    if (scheme >= 0 && static_cast<size_t>(scheme) < schemes.size())
        choices.scheme = schemes[static_cast<size_t>(scheme)];
    choices.companyPrefixLength = static_cast<int>(Choice(dialog, IDC_WR_PREFIX, -1));
    return choices;
}

WriteData Prepared(HWND dialog) {
    return PrepareWriteData(ItemText(dialog, IDC_WR_DATA), Checked(dialog, IDC_WR_WRITEEPC),
                            ChosenGs1(dialog));
}

// The choices matter for GS1 input only; the preview follows every change.
void UpdatePreview(HWND dialog) {
    const bool gs1 = IsGs1Input(ItemText(dialog, IDC_WR_DATA));
    for (int id : {IDC_WR_FILTER, IDC_WR_SCHEME, IDC_WR_PREFIX}) Enable(dialog, id, gs1);
    SetItemText(dialog, IDC_WR_PREVIEW, WriteDataPreview(Prepared(dialog)));
}

}  // namespace

INT_PTR CALLBACK WriteDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* request = reinterpret_cast<WriteRequest*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            request = reinterpret_cast<WriteRequest*>(lParam);
            InitChoices(dialog);
            SetItemText(dialog, IDC_WR_EPC, request->epc);
            SetItemText(dialog, IDC_WR_TID, request->tid);
            Enable(dialog, IDC_WR_EPC, false);  // they show the tag
            Enable(dialog, IDC_WR_TID, false);
            SetItemText(dialog, IDC_WR_PASSWORD, "00000000");
            SendDlgItemMessageW(dialog, IDC_WR_PASSWORD, EM_LIMITTEXT, 8, 0);
            SendDlgItemMessageW(dialog, IDC_WR_DATA, EM_LIMITTEXT, 1020, 0);
            CheckRadioButton(dialog, IDC_WR_MATCHEPC, IDC_WR_MATCHTID, IDC_WR_MATCHEPC);
            CheckRadioButton(dialog, IDC_WR_WRITEEPC, IDC_WR_WRITEUSER, IDC_WR_WRITEEPC);
            UpdatePreview(dialog);
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if ((id == IDC_WR_DATA && code == EN_CHANGE) ||
                ((id == IDC_WR_FILTER || id == IDC_WR_SCHEME || id == IDC_WR_PREFIX) &&
                 code == CBN_SELCHANGE) ||
                ((id == IDC_WR_WRITEEPC || id == IDC_WR_WRITEUSER) && code == BN_CLICKED)) {
                UpdatePreview(dialog);
                return TRUE;
            }
            if (id == IDOK && request) {
                const WriteData data = Prepared(dialog);
                if (!data.ok) {
                    // Refused before anything is sent; the dialog stays open
                    // as entered.
                    SetItemText(dialog, IDC_WR_STATUS, "Not written: " + data.error);
                    return TRUE;
                }
                const std::string password = ItemText(dialog, IDC_WR_PASSWORD);
                const int area = Checked(dialog, IDC_WR_WRITEEPC) ? ZR_AREA_EPC : ZR_AREA_USER;
                const bool byEpc = Checked(dialog, IDC_WR_MATCHEPC);
                const std::string& match = byEpc ? request->epc : request->tid;
                request->result = ZRWriteEPC(request->connect.c_str(), request->antennaMask, area,
                                             data.hex.c_str(), byEpc ? ZR_MATCH_EPC : ZR_MATCH_TID,
                                             match.c_str(), password.c_str(), 0, 0, 0);
                if (request->result != ZR_OK) {
                    SetItemText(dialog, IDC_WR_STATUS,
                                FailureText("Write failed", request->result));
                    return TRUE;
                }
                request->dataHex = data.hex;
                request->area = area;
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (id == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        }
        default: return FALSE;
    }
}

}  // namespace zarn::demo::win32
