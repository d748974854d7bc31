; Setup program of the ZEMTARsvr map server for UI-View32 and its renderer
; Tessellor. One script for both builds:
;
;   makensis -DARCH=win32 -DBUILD_DIR=build/win32 -DOUT_FILE=... zemtarsvr.nsi
;       the shipped setup: 32-bit program, 32-bit server for the 32-bit host
;   makensis -DARCH=win64 -DBUILD_DIR=build/win64 -DOUT_FILE=... zemtarsvr.nsi
;       the same setup as a 64-bit program with the 64-bit files
;
; tests/setup.sh passes the defines. Everything lands below one folder
; (Program Files\ZEMTAR by default): the server in "Map Server", the
; renderer in "Tessellor", where the server looks for it.

Unicode true
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!ifndef ARCH | BUILD_DIR | OUT_FILE
  !error "define ARCH (win32 or win64), BUILD_DIR and OUT_FILE"
!endif

!define SOURCE_DIR "${__FILEDIR__}/.."
!searchparse /file "${SOURCE_DIR}/src/common/version.h" `#define ZEMTAR_VERSION_TEXT "` VERSION `"`

!if "${ARCH}" == "win64"
  Target amd64-unicode
  !define PROGRAM_FILES "$PROGRAMFILES64"
!else if "${ARCH}" == "win32"
  Target x86-unicode
  !define PROGRAM_FILES "$PROGRAMFILES"
!else
  !error "ARCH must be win32 or win64, not ${ARCH}"
!endif

!define PRODUCT "ZEMTARsvr"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZEMTARsvr"
!define UNINSTALLER "Uninstall ZEMTARsvr.exe"
; Where UI-View32 keeps its program folder, per user.
!define HOST_KEY "Software\VB and VBA Program Settings\Peak Systems\UI-View32"
!define SERVER_DIR "$INSTDIR\Map Server"
!define RENDERER_DIR "$INSTDIR\Tessellor"
!define MENU_DIR "$SMPROGRAMS\ZEMTARsvr"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "${PROGRAM_FILES}\ZEMTAR"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "ZEMTAR"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 ZEMTAR. Free for amateur radio use."

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

Var HostFolder
; Who the tile server may contact about this installation (Tessellor puts it
; in its User-Agent): asked on its own page, or given as /CONTACT=... to a
; silent setup. ContactSet is 1 when it is to be written.
Var Contact
Var ContactSet
Var ContactField

; Tessellor's settings file, per user.
!define TESSELLOR_INI_DIR "$APPDATA\ZEMTAR\tessellor"
!define TESSELLOR_INI "${TESSELLOR_INI_DIR}\tessellor.ini"
; What a contact may hold: printable ASCII but for the quote, brackets and
; backslash, which a User-Agent or a settings file would take otherwise. The
; rest (control characters, line breaks) is dropped.
!define CONTACT_CHARS " !#$$%&'*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~"
!define CONTACT_MAX 100

; UI-View32's program folder for this user, without the backslash its
; setting ends with ("C:\UI-View32\"), so that paths made from it have
; single backslashes; empty when UI-View32 is not installed.
!macro ReadHostFolder
  ReadRegStr $HostFolder HKCU "${HOST_KEY}" "Program Folder"
  ${Do}
    StrCpy $R9 $HostFolder 1 -1
    ${If} $R9 != "\"
    ${AndIf} $R9 != "/"
      ${Break}
    ${EndIf}
    StrCpy $HostFolder $HostFolder -1
  ${Loop}
!macroend

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs the ZEMTARsvr map server for UI-View32 and its \
  map renderer Tessellor, and makes the map server selectable in UI-View32's \
  'Load a Map' list.$\r$\n$\r$\nClose UI-View32 before you go on."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${SOURCE_DIR}/docs/licence.txt"
!define MUI_DIRECTORYPAGE_TEXT_TOP "The map server goes into the 'Map Server' folder and \
  Tessellor into the 'Tessellor' folder of the folder you choose here. Keep the two together: \
  the map server finds Tessellor there."
!insertmacro MUI_PAGE_DIRECTORY
Page custom ContactPage ContactPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_SHOWREADME "${SERVER_DIR}\zemtarsvr.html"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Open the help file"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The text on the stack made fit for a User-Agent: only CONTACT_CHARS, blanks
; trimmed at both ends, at most CONTACT_MAX characters.
Function CleanContact
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $1 ""
  StrCpy $2 0
  next:
    StrCpy $3 $0 1 $2
    StrCmp $3 "" done
    IntOp $2 $2 + 1
    StrCpy $4 0
    find:
      StrCpy $5 "${CONTACT_CHARS}" 1 $4
      StrCmp $5 "" next
      IntOp $4 $4 + 1
      StrCmpS $5 $3 0 find
    StrCmp $1 "" 0 +2
      StrCmp $3 " " next
    StrCpy $1 "$1$3"
    StrLen $4 $1
    IntCmp $4 ${CONTACT_MAX} done next done
  done:
  trim:
    StrCpy $3 $1 1 -1
    StrCmp $3 " " 0 +3
      StrCpy $1 $1 -1
      Goto trim
  StrCpy $0 $1
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function .onInit
  StrCpy $ContactSet 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/CONTACT=" $1
  ${IfNot} ${Errors}
    Push $1
    Call CleanContact
    Pop $Contact
    StrCpy $ContactSet 1
  ${EndIf}
FunctionEnd

; Optional: the contact Tessellor names to the tile server. Offers the one
; already set, else the host's call sign (a radio amateur's public identity)
; from UI-View32's settings file.
Function ContactPage
  !insertmacro MUI_HEADER_TEXT "Your contact for the tile server" \
    "Optional: who the map tile server may contact about this installation."
  ${If} $ContactSet != 1
    SetShellVarContext current
    ReadINIStr $Contact "${TESSELLOR_INI}" "Tiles" "Contact"
    ${If} $Contact == ""
      ReadRegStr $0 HKCU "${HOST_KEY}" "Program Folder"
      ${If} $0 != ""
        ReadINIStr $Contact "$0\uiview32.ini" "SETUP" "CALLSIGN"
      ${EndIf}
    ${EndIf}
    Push $Contact
    Call CleanContact
    Pop $Contact
  ${EndIf}
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 48u "Tessellor draws the maps from OpenStreetMap's tile server, \
    whose usage policy asks programs to name a contact. Give your call sign or e-mail \
    address; it goes with every tile request. You can leave it empty and set it later in \
    Tessellor's configuration."
  Pop $0
  ${NSD_CreateLabel} 0 54u 60u 12u "&Contact:"
  Pop $0
  ${NSD_CreateText} 62u 52u -62u 12u "$Contact"
  Pop $ContactField
  SendMessage $ContactField ${EM_LIMITTEXT} ${CONTACT_MAX} 0
  nsDialogs::Show
FunctionEnd

Function ContactPageLeave
  ${NSD_GetText} $ContactField $0
  Push $0
  Call CleanContact
  Pop $Contact
  StrCpy $ContactSet 1
FunctionEnd

; Writes the contact into Tessellor's settings; a new settings file starts
; as UTF-16, as Tessellor makes it, so that any text it saves later survives.
; Nothing to write and no file: no file.
Function WriteContact
  ${If} $ContactSet != 1
    Return
  ${EndIf}
  SetShellVarContext current
  ${IfNot} ${FileExists} "${TESSELLOR_INI}"
    ${If} $Contact == ""
      SetShellVarContext all
      Return
    ${EndIf}
    CreateDirectory "${TESSELLOR_INI_DIR}"
    ClearErrors
    FileOpen $0 "${TESSELLOR_INI}" w
    ${IfNot} ${Errors}
      FileWriteByte $0 255
      FileWriteByte $0 254
      FileClose $0
    ${EndIf}
  ${EndIf}
  ClearErrors
  WriteINIStr "${TESSELLOR_INI}" "Tiles" "Contact" "$Contact"
  ${If} ${Errors}
    DetailPrint "Tessellor's contact could not be written to ${TESSELLOR_INI}."
  ${Else}
    DetailPrint "Tessellor's contact: $Contact"
  ${EndIf}
  SetShellVarContext all
FunctionEnd

; Makes the server selectable in UI-View32 by its entry file in the host's
; Maps folder. With a person at the screen initZEMTARsvr.exe does it and
; tells which entry to pick; a silent setup must not wait for its message
; box, so it writes the same three lines itself.
Function InstallHostEntry
  !insertmacro ReadHostFolder
  ${If} $HostFolder == ""
    DetailPrint "UI-View32 was not found for this user."
    MessageBox MB_OK|MB_ICONINFORMATION "UI-View32 was not found for this user, so the map \
      server is not yet in its 'Load a Map' list.$\r$\n$\r$\nAfter installing UI-View32, \
      start 'Add ZEMTARsvr to UI-View32' from the Start menu's ZEMTARsvr folder." /SD IDOK
    Return
  ${EndIf}
  ${IfNot} ${FileExists} "$HostFolder\Maps\*.*"
    DetailPrint "UI-View32's Maps folder $HostFolder\Maps does not exist."
    MessageBox MB_OK|MB_ICONEXCLAMATION "UI-View32's Maps folder '$HostFolder\Maps' does not \
      exist, so the map server is not yet in its 'Load a Map' list.$\r$\n$\r$\nOnce \
      UI-View32 runs there, start 'Add ZEMTARsvr to UI-View32' from the Start menu's \
      ZEMTARsvr folder." /SD IDOK
    Return
  ${EndIf}
  DetailPrint "UI-View32 found in $HostFolder"
  ${If} ${Silent}
    ClearErrors
    FileOpen $0 "$HostFolder\Maps\!!ZEMTARsvr.INF" w
    FileWrite $0 "54.36.22N, 126.40.89W$\r$\n"
    FileWrite $0 "23.45.53N, 061.15.63W$\r$\n"
    FileWrite $0 "_ZEMTARSvr, UIview32 MapServer$\r$\n"
    FileClose $0
    ${If} ${Errors}
      DetailPrint "The entry file could not be written to $HostFolder\Maps."
      SetErrorLevel 4
    ${EndIf}
  ${Else}
    ExecWait '"${SERVER_DIR}\initZEMTARsvr.exe"'
  ${EndIf}
FunctionEnd

Section "ZEMTARsvr"
  SetShellVarContext all

  SetOutPath "${SERVER_DIR}"
  File "${BUILD_DIR}/zemtarsvr.dll"
  File "${BUILD_DIR}/initZEMTARsvr.exe"
  File "${BUILD_DIR}/zemtarsvr.html"
  File "${SOURCE_DIR}/docs/licence.txt"
  SetOutPath "${RENDERER_DIR}"
  File "${BUILD_DIR}/tessellor.exe"
  !if /FileExists "${BUILD_DIR}/geography.dat"
    File "${BUILD_DIR}/geography.dat"
  !endif
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; Per machine, as the setup runs with administrator rights.
  ClearErrors
  RegDLL "${SERVER_DIR}\zemtarsvr.dll"
  ${If} ${Errors}
    DetailPrint "The map server could not be registered."
    MessageBox MB_OK|MB_ICONSTOP "The map server could not be registered. Run \
      'regsvr32 $\"${SERVER_DIR}\zemtarsvr.dll$\"' as administrator to see why." /SD IDOK
    SetErrorLevel 3
  ${Else}
    DetailPrint "Registered the map server for all users."
  ${EndIf}

  CreateDirectory "${MENU_DIR}"
  CreateShortcut "${MENU_DIR}\ZEMTARsvr help.lnk" "${SERVER_DIR}\zemtarsvr.html"
  CreateShortcut "${MENU_DIR}\Tessellor configuration.lnk" "${RENDERER_DIR}\tessellor.exe"
  CreateShortcut "${MENU_DIR}\Add ZEMTARsvr to UI-View32.lnk" "${SERVER_DIR}\initZEMTARsvr.exe"
  CreateShortcut "${MENU_DIR}\Uninstall ZEMTARsvr.lnk" "$INSTDIR\${UNINSTALLER}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "ZEMTARsvr map server for UI-View32"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "ZEMTAR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${UNINSTALLER},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "${SERVER_DIR}\zemtarsvr.html"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  Call WriteContact
  Call InstallHostEntry
SectionEnd

Section "Uninstall"
  SetShellVarContext all

  ClearErrors
  UnRegDLL "${SERVER_DIR}\zemtarsvr.dll"
  ${If} ${Errors}
    DetailPrint "The map server's registration could not be removed."
  ${EndIf}

  ; UI-View32 may still hold the server or Tessellor may still run: what is
  ; in use goes at the next restart.
  Delete /REBOOTOK "${SERVER_DIR}\zemtarsvr.dll"
  Delete "${SERVER_DIR}\initZEMTARsvr.exe"
  Delete "${SERVER_DIR}\zemtarsvr.html"
  Delete "${SERVER_DIR}\licence.txt"
  Delete /REBOOTOK "${RENDERER_DIR}\tessellor.exe"
  Delete "${RENDERER_DIR}\geography.dat"
  RMDir "${SERVER_DIR}"
  RMDir "${RENDERER_DIR}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  Delete "${MENU_DIR}\ZEMTARsvr help.lnk"
  Delete "${MENU_DIR}\Tessellor configuration.lnk"
  Delete "${MENU_DIR}\Add ZEMTARsvr to UI-View32.lnk"
  Delete "${MENU_DIR}\Uninstall ZEMTARsvr.lnk"
  RMDir "${MENU_DIR}"

  ; The entry file, which the server also rewrites as the calibration file
  ; of its last map (the same file: names differ only in letter case), and
  ; that map's image.
  !insertmacro ReadHostFolder
  ${If} $HostFolder != ""
    Delete "$HostFolder\Maps\!!ZEMTARsvr.INF"
    Delete "$HostFolder\Maps\!!zemtarsvr.inf"
    Delete "$HostFolder\Maps\!!zemtarsvr.gif"
  ${EndIf}

  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; Favourites, settings and logs, and Tessellor's settings and tile cache,
  ; belong to the user: kept unless the user says otherwise (and always in a
  ; silent uninstall).
  SetShellVarContext current
  ${If} ${FileExists} "$APPDATA\ZEMTAR\zemtarsvr\*.*"
  ${OrIf} ${FileExists} "$APPDATA\ZEMTAR\tessellor\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Also remove your map server favourites, \
      settings and logs, and Tessellor's settings and tile cache?$\r$\n$\r$\n($APPDATA\ZEMTAR)" \
      /SD IDNO IDNO keep
    RMDir /r "$APPDATA\ZEMTAR\zemtarsvr"
    RMDir /r "$APPDATA\ZEMTAR\tessellor"
    RMDir "$APPDATA\ZEMTAR"
    keep:
  ${EndIf}

  IfRebootFlag 0 +2
    MessageBox MB_OK|MB_ICONINFORMATION "Some files were in use; they are removed when \
      Windows restarts." /SD IDOK
SectionEnd
