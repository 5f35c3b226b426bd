; The Windows installer of Mossgate Radio, made by makensis from the Windows
; bundle. The Windows build's `installer` target drives it
; (cmake/Packaging.cmake): it lists the bundle (list-bundle.cmake) and runs
;
;   makensis -DVERSION_TEXT=1.2.8+12 -DVERSION_NUMBERS=1.2.8.12
;            -DPUBLISHER=... -DCOMPANY=... -DLEGAL_NOTICE=...
;            -DICON=<ferrowdale.ico> -DFILE_LIST=<bundle-files.nsh>
;            -DOUTFILE=<mossgate-radio-1.2.8+12-setup.exe> mossgate-radio.nsi
;
; For the current user only, without administrator rights: the program goes
; to the user's own programs folder (%LOCALAPPDATA%\Programs\Mossgate Radio
; unless the user picks another), the Start-menu shortcut to the user's Start
; menu, the uninstall entry (Apps and Features) to HKCU. Silent with /S; /D=
; names another folder.
;
; The uninstaller removes exactly the files the installer put down, the
; shortcut and the entry. The listener's preferences (the roaming
; application-data folder, %APPDATA%\<company>\Mossgate Radio) are not the
; installer's and stay.

; The program is 64-bit only, and so is the installer: its registry view and
; folders are the program's own, and it runs where the program runs.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Mossgate Radio"
!define EXE "ferrowdale.exe"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.quorvel.MossgateRadio"

!include "${FILE_LIST}"
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinCore.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; Empty: .onInit picks the user's programs folder unless /D= or an earlier
; installation (InstallDirRegKey) names one.
InstallDir ""
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION_TEXT}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION_NUMBERS}"
VIFileVersion "${VERSION_NUMBERS}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION_TEXT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${LEGAL_NOTICE}"

Function .onInit
  SetShellVarContext current
  ${If} $INSTDIR == ""
    ; The user's own programs folder (FOLDERID_UserProgramFiles, created when
    ; missing); where it cannot be asked for, its usual place.
    System::Call 'shell32::SHGetKnownFolderPath(g "${FOLDERID_UserProgramFiles}", i 0x8000, p 0, *p .r1) i .r0'
    ${If} $0 = 0
      System::Call '*$1(&w${NSIS_MAX_STRLEN} .r2)'
      System::Call 'ole32::CoTaskMemFree(p r1)'
      StrCpy $INSTDIR "$2\${PRODUCT}"
    ${Else}
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "${PRODUCT}" SectionProgram
  SectionIn RO

  ; An earlier installation goes first, by its own uninstaller, so that no
  ; file the new version no longer has stays behind. (The preferences stay.)
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${UNINSTALLER}"
    ExecWait '"$0\${UNINSTALLER}" /S _?=$0'
    Delete "$0\${UNINSTALLER}"
    RMDir "$0"
  ${EndIf}

  !insertmacro MOSSGATE_INSTALL_FILES
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The shortcut starts the program in its own folder.
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  ; Apps and Features.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION_TEXT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  ; Only what the installer put down: the folder itself goes only when it is
  ; empty afterwards (it may be one the user chose and shares with other files).
  !insertmacro MOSSGATE_REMOVE_FILES
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
