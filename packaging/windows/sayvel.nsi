; The Windows installer: a per-user install, no administrator rights, into
; %LOCALAPPDATA%\Programs\Sayvel (bin\sayvel.exe beside Resources\, the
; installed layout), a Start-menu shortcut, and an entry in the user's
; installed programs with its version, publisher and uninstaller.
;
; Built by scripts/package-windows:
;   makensis -DVERSION=<x.y.z> -DSTAGE=<installed tree> -DOUTFILE=<setup.exe> sayvel.nsi
;
; /S installs or uninstalls silently. Installing over an earlier install
; replaces the program in place; the user's files (%APPDATA%\Sayvel:
; settings, history, log) are never touched by the installer. Both the
; installer and the uninstaller first end a running Sayvel as its Quit
; does, by sending its tray window WM_CLOSE, and wait for it to be gone.
; The uninstaller removes the program folder, the shortcut, the Run value
; of Start at Login and the installed-programs entry, and keeps
; %APPDATA%\Sayvel unless asked: interactively it asks (default No);
; silently, /PURGE asks for it.

; A 64-bit installer for the 64-bit program (it also runs under a wine
; without 32-bit support).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef STAGE
  !error "STAGE is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "Sayvel-${VERSION}-setup.exe"
!endif

!define APP "Sayvel"
!define PUBLISHER "Sayvel developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sayvel"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The program's windows (src/windows/tray_win32.h, wizard_win32.h).
!define TRAY_CLASS "SayvelTrayWindow"
!define WIZARD_CLASS "SayvelWizard"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${STAGE}\Resources\icons\appicon.ico"
!define MUI_UNICON "${STAGE}\Resources\icons\appicon.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\bin\sayvel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP} now"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Ends a running Sayvel as Quit does and waits (up to 15 s) until its
; windows are gone and its executable can be replaced. A wizard still
; open is closed too (closing it completes the onboarding, so the program
; goes on to its tray, which is closed next).
!macro END_RUNNING_SAYVEL un
Function ${un}EndRunningSayvel
  Push $0
  Push $1
  StrCpy $1 0
  ${Do}
    FindWindow $0 "${TRAY_CLASS}" ""
    ${If} $0 == 0
      FindWindow $0 "${WIZARD_CLASS}" ""
    ${EndIf}
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    Sleep 100
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 150
  ; The process ends just after its windows: wait until the executable
  ; is free (a running program's file cannot be deleted).
  StrCpy $1 0
  ${DoWhile} ${FileExists} "$INSTDIR\bin\sayvel.exe"
    ClearErrors
    Delete "$INSTDIR\bin\sayvel.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
    ${If} $1 >= 100
      ${Break}
    ${EndIf}
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro END_RUNNING_SAYVEL ""
!insertmacro END_RUNNING_SAYVEL "un."

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Sayvel" main
  SectionIn RO
  Call EndRunningSayvel
  ; An upgrade replaces the program and its resources whole; the user's
  ; files live elsewhere (%APPDATA%\Sayvel).
  RMDir /r "$INSTDIR\Resources"
  SetOutPath "$INSTDIR\Resources"
  File /r "${STAGE}\Resources\*.*"
  SetOutPath "$INSTDIR\bin"
  File "${STAGE}\bin\sayvel.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut starts the program in its own folder.
  CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\bin\sayvel.exe" "" \
    "$INSTDIR\bin\sayvel.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\sayvel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  Call un.EndRunningSayvel
  Delete "$INSTDIR\bin\sayvel.exe"
  RMDir "$INSTDIR\bin"
  RMDir /r "$INSTDIR\Resources"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APP}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${APP}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The user's settings, history and log stay unless asked for.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also remove your ${APP} settings, history and log ($APPDATA\${APP})?" \
      /SD IDNO IDNO keep
  ${EndIf}
  RMDir /r "$APPDATA\${APP}"
  keep:
SectionEnd
