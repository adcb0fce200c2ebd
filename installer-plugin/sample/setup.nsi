; The sample installer of the Instrel plug-in: every export and every script message of the plug-in.
;
;   makensis -DTARGET=amd64-unicode|x86-unicode -DINSTREL_DIR=<folder of Instrel.dll> -DOUTFILE=<exe> setup.nsi
;
; Shown, it is the installer a user sees: the plug-in's install page, its progress, and an uninstaller
; with the uninstall pages. Run with /S it checks the plug-in without a user and writes what every call
; gave to "instrel-silent.txt" beside itself, then closes the dialog before the end (exit code 1).
; -DBARE leaves every plug-in call out: the same installer's own cost, for comparison.
; While the file C:\instrel-hold exists, the installation and the uninstallation wait at their middle
; (a screen test looks at the progress there). Each run that ends through the installer's own end (not a
; silent one) writes "end" into "instrel-end.txt" beside the installer program that ran.

Unicode true
Target ${TARGET}
!addplugindir /${TARGET} "${INSTREL_DIR}"

Name "Kestrix"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\QRN"
RequestExecutionLevel user
ShowInstDetails nevershow
ShowUninstDetails nevershow

; Control ids of the setup dialog (installer-plugin/SetupLayout.h).
!define ID_btnClose 1000
!define ID_lnkProtocol 1007
!define ID_edtPath 1012
!define ID_lnkFreeSpaceSize 1015
!define ID_progSetup 1019
!define ID_btnUnstall 1022
!define ID_progUnstall 1026
!define WM_COMMAND 0x0111

!ifndef BARE
Var Dialog
Var Shortcut
Var Results
Page custom InstallPage
Page instfiles "" InstallProgressShow
UninstPage custom un.UninstallPage
UninstPage instfiles "" un.UninstallProgressShow
!else
Page instfiles
UninstPage instfiles
!endif

; Waits while C:\instrel-hold exists: a change of C:\ (the file's removal) ends the wait. In a few
; instructions without a loop, as the installer's progress counts every instruction run.
!macro HoldFunction prefix
Function ${prefix}HoldWhileAsked
  IfFileExists "C:\instrel-hold" 0 done
  System::Call 'kernel32::FindFirstChangeNotificationW(w "C:\", i 0, i 1) p .r8'
  IfFileExists "C:\instrel-hold" 0 close
  System::Call 'kernel32::WaitForSingleObject(p r8, i 120000)'
close:
  System::Call 'kernel32::FindCloseChangeNotification(p r8)'
done:
FunctionEnd
!macroend
!insertmacro HoldFunction ""
!insertmacro HoldFunction "un."

Section
  SetOutPath "$INSTDIR"
  File "${INSTREL_DIR}\Instrel.dll"
  ; what the dialog starts when it is closed after the installation
  FileOpen $0 "$INSTDIR\started.cmd" w
  FileWrite $0 '@echo started> "%~dp0started.txt"$\r$\n'
  FileClose $0
  Call HoldWhileAsked
  WriteUninstaller "$INSTDIR\uninstall.exe"
!ifndef BARE
  IfSilent 0 +2
  Call SilentCheck
!endif
SectionEnd

Section Uninstall
  Delete "$INSTDIR\Instrel.dll"
  Call un.HoldWhileAsked
  Delete "$INSTDIR\started.cmd"
  Delete "$INSTDIR\started.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

!ifndef BARE

; The installer's end, after its window has gone.
!macro EndFunction prefix
Function ${prefix}.onGUIEnd
  FileOpen $0 "$EXEDIR\instrel-end.txt" w
  FileWrite $0 "end"
  FileClose $0
FunctionEnd
!macroend
!insertmacro EndFunction ""
!insertmacro EndFunction "un"

Function .onGUIInit
  Instrel::InitWindow "$PLUGINSDIR"
  Pop $Dialog
  ; the installer's own window hides behind the dialog from the start
  Instrel::BindingProgress
  Instrel::NSISScriptSendMessage $Dialog "SetDefaultPath" "$LOCALAPPDATA\QRN" ""
  Instrel::NSISScriptSendMessage $Dialog "SetInstallPath" "$INSTDIR" "QRN"
  GetFunctionAddress $0 ShowProtocol
  Instrel::BindControlAndNSISScript "lnkProtocol" $0
FunctionEnd

Function InstallPage
  Instrel::NSISScriptSendMessage $Dialog "ShowInstallView" "" ""
  Instrel::ShowPage
  Pop $INSTDIR
  Pop $Shortcut
FunctionEnd

Function InstallProgressShow
  Instrel::BindingProgress
  Instrel::NSISScriptSendMessage $Dialog "ShowInstallProgressView" "$INSTDIR\started.cmd" ""
FunctionEnd

; Bound to the licence link.
Function ShowProtocol
  IfSilent 0 +2
  FileWriteUTF16LE $Results "bound=1$\r$\n"
FunctionEnd

Function un.onGUIInit
  Instrel::InitWindow "$PLUGINSDIR"
  Pop $Dialog
  Instrel::BindingProgress
FunctionEnd

Function un.UninstallPage
  Instrel::NSISScriptSendMessage $Dialog "ShowUnInstallView" "" ""
  ; returns when the user chooses to uninstall
  Instrel::ShowPage
  Pop $0
  Pop $0
FunctionEnd

Function un.UninstallProgressShow
  Instrel::BindingProgress
  Instrel::NSISScriptSendMessage $Dialog "ShowUnInstallProgressView" "" ""
FunctionEnd

; "<name>=<text of the control>"
!macro WriteControlText name id
  GetDlgItem $2 $Dialog ${id}
  System::Call 'user32::GetWindowTextW(p r2, w .r5, i ${NSIS_MAX_STRLEN})'
  FileWriteUTF16LE $Results "${name}=$5$\r$\n"
!macroend
; "<name>=1" when the control shows, else "<name>=0"
!macro WriteControlShown name id
  GetDlgItem $2 $Dialog ${id}
  System::Call 'user32::IsWindowVisible(p r2) i .r5'
  FileWriteUTF16LE $Results "${name}=$5$\r$\n"
!macroend
!macro WriteTitle
  System::Call 'user32::GetWindowTextW(p $Dialog, w .r5, i ${NSIS_MAX_STRLEN})'
  FileWriteUTF16LE $Results "title=$5$\r$\n"
!macroend

Function SilentCheck
  FileOpen $Results "$EXEDIR\instrel-silent.txt" w
  ; the script's own item below the calls stays where it is
  Push "sentinel"
  Instrel::InitWindow "$PLUGINSDIR"
  Pop $Dialog
  StrCpy $1 0
  IsWindow $Dialog 0 +2
  StrCpy $1 1
  FileWriteUTF16LE $Results "window=$1$\r$\n"
  Instrel::isWindowsAbove7
  Pop $1
  FileWriteUTF16LE $Results "above7=$1$\r$\n"

  GetFunctionAddress $0 ShowProtocol
  Instrel::BindControlAndNSISScript "lnkProtocol" $0
  Instrel::NSISScriptSendMessage $Dialog "SetDefaultPath" "$LOCALAPPDATA\QRN" ""
  Instrel::NSISScriptSendMessage $Dialog "SetInstallPath" "$INSTDIR" "QRN"
  !insertmacro WriteControlText path ${ID_edtPath}
  !insertmacro WriteControlText free ${ID_lnkFreeSpaceSize}
  Instrel::NSISScriptSendMessage $Dialog "showinstallview" "" ""
  !insertmacro WriteTitle
  ; a click on the bound link runs ShowProtocol
  GetDlgItem $2 $Dialog ${ID_lnkProtocol}
  SendMessage $Dialog ${WM_COMMAND} ${ID_lnkProtocol} $2

  Instrel::NSISScriptSendMessage $Dialog "StopMessageLoop" "" ""
  Instrel::ShowPage
  Pop $3
  Pop $4
  FileWriteUTF16LE $Results "page=$3|$4$\r$\n"

  Instrel::BindingProgress
  Instrel::NSISScriptSendMessage $Dialog "ShowInstallProgressView" "$INSTDIR\started.cmd" ""
  !insertmacro WriteControlShown progress ${ID_progSetup}
  Instrel::NSISScriptSendMessage $Dialog "ShowUnInstallView" "" ""
  !insertmacro WriteTitle
  !insertmacro WriteControlShown uninstall ${ID_btnUnstall}
  Instrel::NSISScriptSendMessage $Dialog "ShowUnInstallProgressView" "" ""
  !insertmacro WriteControlShown uninstall ${ID_btnUnstall}
  !insertmacro WriteControlShown unloading ${ID_progUnstall}
  Instrel::NSISScriptSendMessage $Dialog "NoSuchCommand" "x" "y"
  Pop $1
  FileWriteUTF16LE $Results "stack=$1$\r$\n"
  FileWriteUTF16LE $Results "done$\r$\n"
  FileClose $Results

  ; closed before the end: the installer is to end cancelled, and the script quits
  ClearErrors
  GetDlgItem $2 $Dialog ${ID_btnClose}
  SendMessage $Dialog ${WM_COMMAND} ${ID_btnClose} $2
  IfErrors 0 +2
  Quit
FunctionEnd

!endif
