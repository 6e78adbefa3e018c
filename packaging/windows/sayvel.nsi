; The Windows installer: a per-user install, no administrator rights, into
; %LOCALAPPDATA%\Programs\Sayvel (bin\sayvel.exe beside Resources\, the
; installed layout), a Start-menu shortcut, and an entry in the user's
; installed programs with its version, publisher and uninstaller.
;
; Built by scripts/package-windows:
;   makensis -DVERSION=<x.y.z> -DSTAGE=<installed tree> -DOUTFILE=<setup.exe>
;     [-DIMAGES=<folder of side.bmp, header.bmp>] [-DSIGN=<signing command>] sayvel.nsi
;
; /S installs or uninstalls silently. Installing over an earlier install
; replaces the program in place; the user's files (%APPDATA%\Sayvel:
; settings, history, log) are never touched by the installer. Both the
; installer and the uninstaller first end a running Sayvel as its Quit
; does, by sending its tray window WM_CLOSE, and wait up to 10 s for it
; to be gone. One that is still there is never half-replaced: the
; interactive installer asks the user to quit it (Retry/Cancel), the
; silent one ends with status 2 before it has touched a file, the entry or
; the version. An upgrade that ended a running Sayvel starts it again
; afterwards, as the installing user (the installer is never elevated).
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

; SIGN: a command that signs the file it is given in place
; (scripts/lib/sign-windows.sh); the uninstaller is signed before it is
; packed, the installer once it is written.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"'
  !finalize '"${SIGN}" "%1"'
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
!include "WordFunc.nsh"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow
; No "Nullsoft Install System" line under the pages.
BrandingText " "

; Set when this run ended a running Sayvel: it is started again at the end.
Var RESTART

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${STAGE}\Resources\icons\appicon.ico"
!define MUI_UNICON "${STAGE}\Resources\icons\appicon.ico"
; Our own images (made from the icon by scripts/package-windows), not
; NSIS's stock ones.
!ifdef IMAGES
  !define MUI_WELCOMEFINISHPAGE_BITMAP "${IMAGES}\side.bmp"
  !define MUI_UNWELCOMEFINISHPAGE_BITMAP "${IMAGES}\side.bmp"
  !define MUI_HEADERIMAGE
  !define MUI_HEADERIMAGE_RIGHT
  !define MUI_HEADERIMAGE_BITMAP "${IMAGES}\header.bmp"
  !define MUI_HEADERIMAGE_UNBITMAP "${IMAGES}\header.bmp"
!endif
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP} now"
!define MUI_FINISHPAGE_RUN_FUNCTION StartChosen
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Ends a running Sayvel as Quit does and waits up to 10 s until its windows
; are gone and its programs can be written (a running program's file is
; held by the system). A wizard still open is closed too (closing it
; completes the onboarding, so the program goes on to its tray, which is
; closed next). Leaves "1" on the stack when it is gone (or none ran),
; "0" while it still runs; sets $RESTART when it ended one.
!macro END_RUNNING_SAYVEL un
Function ${un}EndRunningSayvel
  Push $0
  Push $1
  Push $2
  StrCpy $1 0
  StrCpy $2 0
  ${Do}
    FindWindow $0 "${TRAY_CLASS}" ""
    ${If} $0 == 0
      FindWindow $0 "${WIZARD_CLASS}" ""
    ${EndIf}
    ${If} $0 != 0
      StrCpy $RESTART 1
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=1000
    ${Else}
      Call ${un}ProgramsFree
      Pop $2
      ${If} $2 == 1
        ${Break}
      ${EndIf}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 100
  ; The answer in $2, then the caller's registers back under it.
  ${If} $1 >= 100
    StrCpy $2 0
  ${Else}
    StrCpy $2 1
  ${EndIf}
  Exch $2
  Exch
  Pop $1
  Exch
  Pop $0
FunctionEnd

; "1" when neither program is running: each can be opened for writing.
Function ${un}ProgramsFree
  Push $0
  Push $1
  StrCpy $1 1
  ${If} ${FileExists} "$INSTDIR\bin\sayvel.exe"
    ClearErrors
    FileOpen $0 "$INSTDIR\bin\sayvel.exe" a
    ${If} ${Errors}
      StrCpy $1 0
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\bin\sayvel.com"
    ClearErrors
    FileOpen $0 "$INSTDIR\bin\sayvel.com" a
    ${If} ${Errors}
      StrCpy $1 0
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
  Exch $1
  Exch
  Pop $0
FunctionEnd

; Ends a running Sayvel or, while it will not end, asks the user to quit
; it (Retry/Cancel). Cancel, and a silent run, end here with status 2,
; before anything was changed.
Function ${un}EndSayvelOrGiveUp
  Push $0
  ${Do}
    Call ${un}EndRunningSayvel
    Pop $0
    ${If} $0 == 1
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${APP} is still running. Quit it from the tray and click Retry." /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
    retry:
  ${Loop}
  Pop $0
FunctionEnd
!macroend
!insertmacro END_RUNNING_SAYVEL ""
!insertmacro END_RUNNING_SAYVEL "un."

Function .onInit
  SetShellVarContext current
  StrCpy $RESTART 0
FunctionEnd

; The folder must be one this user may write to without administrator
; rights (a per-user install cannot write to Program Files). Leaves "1"
; on the stack when it is, "0" after telling the user.
Function FolderWritable
  Push $0
  ClearErrors
  CreateDirectory "$INSTDIR"
  FileOpen $0 "$INSTDIR\.sayvel-write-test" w
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONEXCLAMATION \
      "${APP} is installed for you alone and cannot write to $INSTDIR. Choose a folder of your own, for instance $LOCALAPPDATA\Programs\${APP}." \
      /SD IDOK
    StrCpy $0 0
  ${Else}
    FileClose $0
    Delete "$INSTDIR\.sayvel-write-test"
    StrCpy $0 1
  ${EndIf}
  Exch $0
FunctionEnd

; The folder page's check: the user chooses again.
Function CheckFolder
  Call FolderWritable
  Pop $0
  ${If} $0 != 1
    Abort
  ${EndIf}
FunctionEnd

; The finish page's "Start Sayvel now", unless the upgrade has already
; started it again.
Function StartChosen
  ${If} $RESTART != 1
    Exec '"$INSTDIR\bin\sayvel.exe"'
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
  StrCpy $RESTART 0
FunctionEnd

Section "Sayvel" main
  SectionIn RO
  ; A silent install into a folder given with /D is checked here.
  Call FolderWritable
  Pop $0
  ${If} $0 != 1
    SetErrorLevel 2
    Quit
  ${EndIf}
  Call EndSayvelOrGiveUp
  ; An upgrade replaces the program and its resources whole; the user's
  ; files live elsewhere (%APPDATA%\Sayvel).
  RMDir /r "$INSTDIR\Resources"
  SetOutPath "$INSTDIR\Resources"
  File /r "${STAGE}\Resources\*.*"
  SetOutPath "$INSTDIR\bin"
  File "${STAGE}\bin\sayvel.exe"
  File "${STAGE}\bin\sayvel.com"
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

  ; The Sayvel this upgrade ended runs again, from its own folder.
  ${If} $RESTART == 1
    SetOutPath "$INSTDIR\bin"
    Exec '"$INSTDIR\bin\sayvel.exe"'
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.EndSayvelOrGiveUp
  Delete "$INSTDIR\bin\sayvel.exe"
  Delete "$INSTDIR\bin\sayvel.com"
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
      "Also remove what ${APP} keeps for you in $APPDATA\${APP}: your settings with your API key, your dictation history and the log?$\r$\n$\r$\nChoose No to keep them for a later install." \
      /SD IDNO IDNO keep
  ${EndIf}
  RMDir /r "$APPDATA\${APP}"
  keep:
  Call un.RemoveTemporaryCopy
SectionEnd

; The uninstaller runs from a copy of itself in the temporary folder
; (~nsu*.tmp), which it cannot delete while it runs and which Windows
; would only remove at the next restart: a hidden cmd removes it once this
; process has ended (tries after 2 s and after 7 s; ping to the loopback
; address is cmd's way to wait). Only a copy in a ~nsu folder, never the
; program folder. The folder goes by its short name, unquoted, when it has
; one without spaces (wine's rmdir /s leaves a quoted folder in place).
Function un.RemoveTemporaryCopy
  Push $0
  Push $1
  ${GetFileName} "$EXEDIR" $0
  StrCpy $0 $0 4
  ${If} $0 == "~nsu"
  ${AndIf} "$EXEDIR" != "$INSTDIR"
    GetFullPathName /SHORT $1 "$EXEDIR"
    ${If} $1 == ""
      StrCpy $1 "$EXEDIR"
    ${EndIf}
    ClearErrors
    ${WordFind} "$1" " " "E#" $0
    ${IfNot} ${Errors}
      StrCpy $1 '"$1"'
    ${EndIf}
    StrCpy $0 "ping -n 3 127.0.0.1 >nul & rmdir /s /q $1"
    ; cmd's working folder, which could not be removed, is the temporary
    ; folder itself.
    SetOutPath "$TEMP"
    ExecShell "" '"$SYSDIR\cmd.exe"' '/c $0 & ping -n 6 127.0.0.1 >nul & rmdir /s /q $1' SW_HIDE
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
