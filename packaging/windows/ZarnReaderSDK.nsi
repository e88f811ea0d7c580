; The ZarnReader SDK installer for Windows, built by scripts/package-windows.sh:
;   makensis -DVERSION=0.1.0 -DSTAGE=<the SDK folder> -DOUTFILE=<setup.exe> ZarnReaderSDK.nsi
; A 64-bit installer (64-bit Windows, and 64-bit Wine, start it; a 32-bit
; one would need 32-bit Wine to be tested) that writes to the 64-bit
; Program Files and registry view. It offers the 64-bit part (library,
; tools, demo) and the 32-bit part (library and its import libraries, and
; the 32-bit demo when built); headers, the C# binding and the documents
; always come along. /S installs silently with every part.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define PRODUCT "ZarnReader SDK"
!define KEY "Software\ZarnReaderSDK"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZarnReaderSDK"
!define MENU "$SMPROGRAMS\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\ZarnReaderSDK"
InstallDirRegKey HKLM "${KEY}" "InstallDir"
RequestExecutionLevel admin

!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Headers, C# binding, documents" SecCommon
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE}\README-Windows.txt"
  File "${STAGE}\LICENSE.txt"
  File /r "${STAGE}\include"
  File /r "${STAGE}\csharp"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${KEY}" "Version" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  CreateDirectory "${MENU}"
  CreateShortcut "${MENU}\Read me.lnk" "$INSTDIR\README-Windows.txt"
  CreateShortcut "${MENU}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"
SectionEnd

Section "64-bit library, zarnctl, simulator and demo" SecX64
  SetOutPath "$INSTDIR\x64"
  File /r "${STAGE}\x64\*.*"
!if /FileExists "${STAGE}\x64\bin\ZarnReaderDemo.exe"
  CreateShortcut "${MENU}\ZarnReader Demo.lnk" "$INSTDIR\x64\bin\ZarnReaderDemo.exe"
!endif
SectionEnd

Section "32-bit library" SecX86
  SetOutPath "$INSTDIR\x86"
  File /r "${STAGE}\x86\*.*"
!if /FileExists "${STAGE}\x86\bin\ZarnReaderDemo.exe"
  ; The 32-bit demo is the one in the menu only where the 64-bit part is left out.
  ${If} ${SectionIsSelected} ${SecX64}
  ${Else}
    CreateShortcut "${MENU}\ZarnReader Demo.lnk" "$INSTDIR\x86\bin\ZarnReaderDemo.exe"
  ${EndIf}
!endif
SectionEnd

LangString DESC_SecCommon ${LANG_ENGLISH} "ZarnReaderAPI.h, the C# binding (ZarnReader.dll and its sources), the read-me and the licence."
LangString DESC_SecX64 ${LANG_ENGLISH} "ZarnReaderAPI.dll for 64-bit programs with its import libraries (MinGW and MSVC), zarnctl.exe, zarn-reader-sim.exe and the demo."
LangString DESC_SecX86 ${LANG_ENGLISH} "ZarnReaderAPI.dll for 32-bit programs (__stdcall exports) with its import libraries (MinGW and MSVC)."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecCommon} $(DESC_SecCommon)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecX64} $(DESC_SecX64)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecX86} $(DESC_SecX86)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; Removes what the installer put there, and the folder if nothing else is
; left in it (files a user added stay).
Section "Uninstall"
  RMDir /r "$INSTDIR\x64"
  RMDir /r "$INSTDIR\x86"
  RMDir /r "$INSTDIR\include"
  RMDir /r "$INSTDIR\csharp"
  Delete "$INSTDIR\README-Windows.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  RMDir /r "${MENU}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${KEY}"
SectionEnd
