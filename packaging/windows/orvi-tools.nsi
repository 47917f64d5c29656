; orvi Tools installer: per-user by default (no administrator rights), Start menu entry,
; uninstaller. The settings and caches in %USERPROFILE%\.orvi belong to the user and stay.
; makensis -DVERSION=x.y.z -DSOURCE=<folder of the release archive's application> -DOUTFILE=<setup.exe>
;          -DFILELIST=<uninstall list: Delete and RMDir lines for what SOURCE holds>
; A 64-bit installer for the 64-bit program (it also runs where no 32-bit subsystem is).
Target amd64-unicode
!include "MUI2.nsh"

!define APPNAME "orvi Tools"
!define EXENAME "orvi Speaker Detection.exe"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\orvi-tools"

Name "${APPNAME}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${APPNAME}"
InstallDirRegKey HKCU "Software\orvi-tools" "InstallDir"
SetCompressor /SOLID lzma
!define MUI_ICON "${SOURCE}/orvi.ico"
!define MUI_UNICON "${SOURCE}/orvi.ico"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "English"

Section "orvi Tools" SecMain
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${APPNAME}"
  CreateShortcut "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk" "$INSTDIR\${EXENAME}" "" "$INSTDIR\orvi.ico"
  WriteRegStr HKCU "Software\orvi-tools" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "${APPNAME}"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "orvi"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\orvi.ico"
  WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk"
  RMDir "$SMPROGRAMS\${APPNAME}"
  ; Only what the installer put there (the list is made from the same folder), then the
  ; folders if they are empty: a folder the user chose that holds other files keeps them,
  ; and %USERPROFILE%\.orvi (settings, key file, caches) is never touched.
  !include "${FILELIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTKEY}"
  DeleteRegKey HKCU "Software\orvi-tools"
SectionEnd
