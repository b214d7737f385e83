; The KelpGzip installer, made by scripts/dist.sh from the distribution
; folder, after the uninstaller (uninstall.nsi), which it carries:
;   makensis -DVERSION=<the file VERSION> -DDIST=<folder> -DOUTFILE=<setup.exe>
;            -DUNINSTALLER=<uninstall.exe> kelpgzip.nsi
;
; Everything goes under one folder, chosen on the directory page or with
; /D=FOLDER (last on the command line, without quotes), by default
; "Program Files\KelpGzip": the controls and kelpcli of each width in bin32\
; and bin64\ (bin64\ only on 64-bit Windows), as in the distribution, the
; SDK, samples and docs beside them. Each control is registered by the
; regsvr32 of its own width, and the Add/Remove Programs entry is written in
; the registry view of the system's width. Optional: Start-menu entries for
; the reference and the samples (on by default, /NOSTARTMENU turns them
; off) and kelpcli's folder on the system PATH (off by default, /PATH turns
; it on), the 64-bit one on 64-bit Windows. An earlier installation is
; removed first by its own uninstaller, wherever it was.
;
; The shared files are listed by the generated files.nsh, from the
; distribution folder itself: what is installed and what is removed cannot
; drift apart.
Unicode true
!include x64.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include Sections.nsh
!include WinMessages.nsh
!include "${DIST}/../files.nsh"
!include "common.nsh"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
InstallDir "$PROGRAMFILES64\${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"

LicenseData "${DIST}/LICENSE"
Page license
Page components
Page directory
Page instfiles

Section "KelpGzip (required)" SecMain
    SectionIn RO
    SetShellVarContext all
    SetOverwrite on

    ; An earlier installation goes first. Its uninstaller runs in place with
    ; _?= and waits (1.5's could not delete itself then: it is removed here).
    ReadRegStr $1 HKLM "${UNINSTKEY}" "InstallLocation"
    ${If} $1 != ""
    ${AndIf} ${FileExists} "$1\uninstall.exe"
        DetailPrint "Removing the earlier installation in $1"
        ExecWait '"$1\uninstall.exe" /S _?=$1'
        Delete "$1\uninstall.exe"
        RMDir "$1"
        ; The command prompt that removes an uninstaller's own file and folder
        ; ends as soon as it has; let it, before the folder is written again.
        Sleep 1000
    ${EndIf}

    SetOutPath "$INSTDIR\bin32"
    File "${DIST}/bin32/${OCX}"
    File "${DIST}/bin32/${CLI}"
    ${If} ${RunningX64}
        SetOutPath "$INSTDIR\bin64"
        File "${DIST}/bin64/${OCX}"
        File "${DIST}/bin64/${CLI}"
    ${EndIf}
    !insertmacro InstallShared
    SetOutPath $INSTDIR
    File "/oname=uninstall.exe" "${UNINSTALLER}"

    WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${PRODUCT} ${VERSION} (gzip compression control)"
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "The KelpGzip project"
    WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    ${If} ${RunningX64}
        WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\bin64\${OCX}"
    ${Else}
        WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\bin32\${OCX}"
    ${EndIf}
    WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1

    !insertmacro Register32 "/s" "$INSTDIR\bin32"
    ${If} $0 != 0
        DetailPrint "The 32-bit control could not be registered (regsvr32: $0)"
        SetErrorLevel 3
        Abort
    ${EndIf}
    ${If} ${RunningX64}
        !insertmacro RegisterNative "/s" "$INSTDIR\bin64"
        ${If} $0 != 0
            DetailPrint "The 64-bit control could not be registered (regsvr32: $0)"
            SetErrorLevel 3
            Abort
        ${EndIf}
    ${EndIf}
SectionEnd

Section "Start-menu entries for the reference and the samples" SecStartMenu
    SetShellVarContext all
    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} reference.lnk" "$INSTDIR\docs\reference.md"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} samples.lnk" "$INSTDIR\samples"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTKEY}" "StartMenuFolder" "$SMPROGRAMS\${PRODUCT}"
SectionEnd

; The folder of the kelpcli of the system's width, at the end of the
; machine's PATH. NSIS reads strings of up to NSIS_MAX_STRLEN characters: a
; PATH as long is never written back, since it may have been cut.
Section /o "Add kelpcli to the system PATH" SecPath
    StrCpy $1 "$INSTDIR\bin32"
    ${If} ${RunningX64}
        StrCpy $1 "$INSTDIR\bin64"
    ${EndIf}
    ReadRegStr $0 HKLM "${ENVKEY}" "Path"
    StrLen $2 "$0;$1"
    ${If} $2 >= ${NSIS_MAX_STRLEN}
        DetailPrint "The system PATH is too long for this installer to change: add $1 to it by hand"
        Return
    ${EndIf}
    ${WordReplace} ";$0;" ";$1;" ";" "+" $3
    ${If} $3 == ";$0;"
        ${If} $0 == ""
            WriteRegExpandStr HKLM "${ENVKEY}" "Path" "$1"
        ${Else}
            WriteRegExpandStr HKLM "${ENVKEY}" "Path" "$0;$1"
        ${EndIf}
        WriteRegStr HKLM "${UNINSTKEY}" "PathEntry" "$1"
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
SectionEnd

Function .onInit
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/PATH" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecPath}
    ${EndIf}
    ClearErrors
    ${GetOptions} $0 "/NOSTARTMENU" $1
    ${IfNot} ${Errors}
        !insertmacro UnselectSection ${SecStartMenu}
    ${EndIf}
FunctionEnd
