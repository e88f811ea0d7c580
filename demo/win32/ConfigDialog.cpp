// The configuration dialog: the antennas' powers and the reader's clock.
// It holds only what its controls show; nothing is cached or remembered.
// clang-format off: windows.h first, the other Windows headers need its types
#include <windows.h>
// clang-format on
#include <commctrl.h>

#include <cstdint>
#include <ctime>

#include "ZarnReaderAPI.h"
#include "demo/core/ResultText.h"
#include "demo/core/TimeText.h"
#include "demo/win32/Dialogs.h"
#include "demo/win32/WinText.h"
#include "demo/win32/resource.h"

namespace zarn::demo::win32 {
namespace {

// Check box and edit box of each antenna (1-24).
constexpr int kPowerCheck[kAntennas] = {1016, 1011, 1017, 1018, 1025, 1012, 1026, 1027,
                                        1031, 1013, 1032, 1033, 1037, 1014, 1038, 1039,
                                        1043, 1015, 1044, 1045, 1049, 1050, 1051, 1052};
// Entry i here and in kPowerCheck is antenna i + 1, so the two tables must keep the same order;
// the ids themselves follow no sequence.
constexpr int kPowerEdit[kAntennas] = {1053, 1054, 1055, 1056, 1057, 1058, 1059, 1060,
                                       1028, 1029, 1030, 1002, 1034, 1035, 1036, 1003,
                                       1040, 1041, 1042, 1004, 1046, 1047, 1048, 1005};

// Reads back the pointer that WM_INITDIALOG stored in DWLP_USER, so the caller's string must
// outlive the dialog; it is only called from command handlers, which run after that store.
const std::string& Connect(HWND dialog) {
    return *reinterpret_cast<const std::string*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

void GetPowers(HWND dialog) {
    int32_t powers[kAntennas];
    // The reader fills one entry per antenna, with -1 for an antenna it lacks.
    const int32_t result = ZRGetReaderPower(Connect(dialog).c_str(), powers, kAntennas);
    if (result != ZR_OK) {
        SetItemText(dialog, IDC_CONF_POWERSTATUS, FailureText("Get failed", result));
        return;
    }
    SetItemText(dialog, IDC_CONF_POWERSTATUS, "Get OK");
    for (int i = 0; i < kAntennas; ++i) {
        if (powers[i] == -1) {  // the reader has no such antenna
            SetChecked(dialog, kPowerCheck[i], false);
            // A missing antenna ends unticked and disabled, so SetPowers sends -1 for it; nothing
            // re-enables it until the dialog is opened again.
            Enable(dialog, kPowerCheck[i], false);
            Enable(dialog, kPowerEdit[i], false);
        } else {
            // Only the edit box is filled: the check box keeps its state, so the user still
            // chooses which antennas Set changes.
            SetItemText(dialog, kPowerEdit[i], std::to_string(powers[i]));
        }
    }
}

// Builds the whole array before any call. For example, with only antennas 1 and 3 ticked it sends
// {p1, -1, p3, -1, ...}. The first refused value stops it, so the reader gets nothing at all.
void SetPowers(HWND dialog) {
    int32_t powers[kAntennas];
    for (int i = 0; i < kAntennas; ++i) {
        if (!Checked(dialog, kPowerCheck[i])) {
            powers[i] = -1;  // leave this antenna alone
            continue;
        }
        // A value the reader cannot take is refused here, with the range,
        // rather than sent and refused with a status code.
        const std::string text = ItemText(dialog, kPowerEdit[i]);
        // An empty result means the text is not a power the reader takes; the status then names
        // the antenna and the kMinPowerDbm-kMaxPowerDbm range.
        const std::optional<int> power = ParsePower(text);
        if (!power) {
            SetItemText(dialog, IDC_CONF_POWERSTATUS,
                        "Set failed: antenna " + std::to_string(i + 1) + " takes " +
                            std::to_string(kMinPowerDbm) + "-" + std::to_string(kMaxPowerDbm) +
                            " dBm");
            return;
        }
        powers[i] = *power;
    }
    // With no box ticked, every entry is -1 and the call is still made.
    const int32_t result = ZRSetReaderPower(Connect(dialog).c_str(), powers, kAntennas);
    SetItemText(dialog, IDC_CONF_POWERSTATUS,
                result == ZR_OK ? std::string("Set OK") : FailureText("Set failed", result));
}

void GetClock(HWND dialog) {
    uint32_t seconds = 0;
    const int32_t result = ZRGetReaderTime(Connect(dialog).c_str(), &seconds, nullptr);
    if (result != ZR_OK) {
        SetItemText(dialog, IDC_CONF_TIMESTATUS, FailureText("Get failed", result));
        return;
    }
    SetItemText(dialog, IDC_CONF_TIMESTATUS, "Get OK");
    // Zero-extended through uint64_t, so a reader value of 2^31 or more stays a positive count of
    // seconds in a 64-bit time_t.
    const time_t instant = static_cast<time_t>(static_cast<uint64_t>(seconds));
    std::tm local{};
    // On a failed conversion the status still says "Get OK" and the picker keeps its earlier
    // value.
    if (localtime_s(&local, &instant) != 0) return;
    SYSTEMTIME shown{};
    // tm_year counts from 1900 and tm_mon from 0: tm_mon 0 becomes wMonth 1.
    shown.wYear = static_cast<WORD>(local.tm_year + 1900);
    shown.wMonth = static_cast<WORD>(local.tm_mon + 1);
    shown.wDay = static_cast<WORD>(local.tm_mday);
    shown.wDayOfWeek = static_cast<WORD>(local.tm_wday);
    shown.wHour = static_cast<WORD>(local.tm_hour);
    shown.wMinute = static_cast<WORD>(local.tm_min);
    shown.wSecond = static_cast<WORD>(local.tm_sec);
    // GDT_VALID marks the picker as holding a value; wMilliseconds stays 0.
    DateTime_SetSystemtime(GetDlgItem(dialog, IDC_CONF_PICKER), GDT_VALID, &shown);
}

void SetClock(HWND dialog) {
    SYSTEMTIME shown{};
    DateTime_GetSystemtime(GetDlgItem(dialog, IDC_CONF_PICKER), &shown);
    // The picker shows local time, which is turned back into epoch seconds here, the reverse of
    // GetClock.
    const int64_t seconds = LocalToEpochSeconds(shown.wYear, shown.wMonth, shown.wDay, shown.wHour,
                                                shown.wMinute, shown.wSecond);
    const int32_t result =
        ZRSetReaderTime(Connect(dialog).c_str(), static_cast<uint32_t>(seconds), 0);
    SetItemText(dialog, IDC_CONF_TIMESTATUS,
                result == ZR_OK ? std::string("Set OK") : FailureText("Set failed", result));
}

}  // namespace

INT_PTR CALLBACK ConfigDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            // Stored before any command can arrive, so Connect finds it in every handler.
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            // All antennas start enabled and unticked until Get Power reports which exist.
            for (int i = 0; i < kAntennas; ++i) {
                Enable(dialog, kPowerCheck[i], true);
                Enable(dialog, kPowerEdit[i], true);
                SetChecked(dialog, kPowerCheck[i], false);
            }
            // A format with seconds in 24-hour time, so the whole clock can be seen and set.
            SendDlgItemMessageW(dialog, IDC_CONF_PICKER, DTM_SETFORMATW, 0,
                                reinterpret_cast<LPARAM>(L"yyyy-MM-dd HH:mm:ss"));
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_CONF_GETPOWER: GetPowers(dialog); return TRUE;
                case IDC_CONF_SETPOWER: SetPowers(dialog); return TRUE;
                case IDC_CONF_GETTIME: GetClock(dialog); return TRUE;
                case IDC_CONF_SETTIME: SetClock(dialog); return TRUE;
                case IDOK:
                // The dialog's result is the pressed button's id.
                case IDCANCEL: EndDialog(dialog, LOWORD(wParam)); return TRUE;
                default: return FALSE;
            }
        default: return FALSE;
    }
}

}  // namespace zarn::demo::win32
