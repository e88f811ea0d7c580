// Resource and control identifiers of the Win32 demo. The numbers of the
// original controls are kept so that a user's notes and scripts that name
// them stay right; the demo's additions start at 1100.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDR_MAINFRAME 128
#define IDR_MANIFEST 1

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_MAIN 102
#define IDD_CONF 129
#define IDD_WRITE 131
#define IDD_CUSTOM 132

// Menus and strings.
#define IDR_LISTMENU 130
#define IDR_MAINMENU 140
#define IDS_ABOUTBOX 101
#define IDM_ABOUTBOX 0x0010
#define ID_WRITETAG 32771
#define ID_FILE_EXPORT 32800
#define ID_FILE_EXIT 32801
#define ID_VIEW_CLEAR 32802
#define ID_HELP_ABOUT 32803

// Main dialog.
#define IDC_CONNECT 1001
#define IDC_READEPC 1002
#define IDC_READTID 1003
#define IDC_STOP 1004
#define IDC_DISCONNECT 1005
#define IDC_LISTTAGS 1006
#define IDC_TESTDLL 1007
#define IDC_TESTCALLBACK 1008
#define IDC_STATUS 1009
#define IDC_RATE 1012
#define IDC_TIME 1013
#define IDC_CONNSTATE 1014
#define IDC_CONFIG 1015
#define IDC_SN 1016
#define IDC_BASEBAND 1019
#define IDC_COMBOCONNECT 1026
#define IDC_RADIOSINGLE 1027
#define IDC_RADIOCIRCLE 1028
#define IDC_CUSTOMREAD 1029
#define IDC_READERVERSION 1044
#define IDC_MAC 1045
#define IDC_READGROUP 1099
#define IDC_FILTERLABEL 1100
#define IDC_FILTER 1101
#define IDC_EXPORT 1102
#define IDC_CLEAR 1103
#define IDC_TAGCOUNT 1104
#define IDC_RATEPLOT 1105
#define IDC_STATUSBAR 1106
// The antenna boxes of the main dialog, by antenna 1-24:
// 1010 1011 1022 1023 1024 1025 1030 1031 1017 1018 1032 1033
// 1034 1035 1036 1020 1021 1037 1038 1039 1040 1041 1042 1043

// Configuration dialog.
#define IDC_CONF_GETPOWER 1022
#define IDC_CONF_SETPOWER 1023
#define IDC_CONF_POWERSTATUS 1024
#define IDC_CONF_GETTIME 1061
#define IDC_CONF_SETTIME 1062
#define IDC_CONF_PICKER 1063
#define IDC_CONF_TIMESTATUS 1064

// Custom read dialog.
#define IDC_CUS_TIDLENGTH 1000
#define IDC_CUS_READUSER 1011
#define IDC_CUS_USERLENGTH 1019
#define IDC_CUS_USERSTART 1020
#define IDC_CUS_PWDLENGTH 1021
#define IDC_CUS_PWDSTART 1022
#define IDC_CUS_MATCHSTART 1023
#define IDC_CUS_READMODE 1026
#define IDC_CUS_MATCHTYPE 1027
#define IDC_CUS_READTID 1030
#define IDC_CUS_READPWD 1031
#define IDC_CUS_MATCHREAD 1032
#define IDC_CUS_MATCHCONTENT 1033

// Write dialog.
#define IDC_WR_EPC 1000
#define IDC_WR_TID 1001
#define IDC_WR_PASSWORD 1019
#define IDC_WR_DATA 1020
#define IDC_WR_STATUS 1025
#define IDC_WR_MATCHEPC 1034
#define IDC_WR_MATCHTID 1035
#define IDC_WR_WRITEEPC 1036
#define IDC_WR_WRITEUSER 1037
