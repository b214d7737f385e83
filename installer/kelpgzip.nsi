; The KelpGzip installer, made by scripts/dist.sh from the distribution
; folder, after the uninstaller (uninstall.nsi), which it carries:
;   makensis -DVERSION=<the file VERSION> -DDIST=<folder> -DOUTFILE=<setup.exe>
;            -DUNINSTALLER=<uninstall.exe> kelpgzip.nsi
;
; It installs for all users (administrator rights; the default when it runs
; elevated, and /ALLUSERS) or for the current user alone (no rights needed;
; the default otherwise, and /CURRENTUSER), as chosen on its first page.
; Everything goes under one folder, chosen on the directory page or with
; /D=FOLDER (last on the command line, without quotes), by default
; "Program Files\KelpGzip" for all users and
; "%LOCALAPPDATA%\Programs\KelpGzip" for the current user: the controls,
; their assembly manifests and kelpcli of each width in bin32\ and bin64\
; (bin64\ only on 64-bit Windows), as in the distribution, the SDK,
; samples and docs beside them. Each control is registered by the regsvr32
; of its own width, for the current user with /n /i:user, and the
; Add/Remove Programs entry is written under HKLM, in the registry view of
; the system's width, or under HKCU. Optional: Start-menu entries for the
; reference and the samples (on by default, /NOSTARTMENU turns them off)
; and kelpcli's folder on the machine's or the user's PATH (off by default,
; /PATH turns it on), the 64-bit one on 64-bit Windows. An earlier
; installation of the same kind is removed first by its own uninstaller,
; wherever it was; one of the other kind stays, and the details say so.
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
!include nsDialogs.nsh
!include "${DIST}/../files.nsh"
!include "common.nsh"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; An administrator is asked to elevate it; anyone else runs it as they are,
; for themselves.
RequestExecutionLevel highest
SetCompressor /SOLID lzma
ShowInstDetails show
; No InstallDir: an empty $INSTDIR in .onInit means no /D= was given, and the
; folder follows the choice of users.
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"

LicenseData "${DIST}/LICENSE"
Page license
Page custom ForWhomPage ForWhomLeave
Page components
Page directory
Page instfiles

Section "KelpGzip (required)" SecMain
    SectionIn RO
    !insertmacro ForWhom $AllUsers
    SetOverwrite on

    ; An installation of the other kind is not this one's to touch.
    ${If} $AllUsers == 1
        ReadRegStr $1 HKCU "${UNINSTKEY}" "InstallLocation"
        StrCpy $2 "for the current user"
    ${Else}
        ReadRegStr $1 HKLM "${UNINSTKEY}" "InstallLocation"
        StrCpy $2 "for all users"
    ${EndIf}
    ${If} $1 != ""
        DetailPrint "The installation $2 in $1 stays as it is"
    ${EndIf}

    ; An earlier installation of this kind goes first. Its uninstaller runs
    ; in place with _?= and waits (1.5's could not delete itself then: it is
    ; removed here).
    ReadRegStr $1 SHCTX "${UNINSTKEY}" "InstallLocation"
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
    File "${DIST}/bin32/${MANIFEST}"
    ${If} ${RunningX64}
        SetOutPath "$INSTDIR\bin64"
        File "${DIST}/bin64/${OCX}"
        File "${DIST}/bin64/${CLI}"
        File "${DIST}/bin64/${MANIFEST}"
    ${EndIf}
    !insertmacro InstallShared
    SetOutPath $INSTDIR
    File "/oname=uninstall.exe" "${UNINSTALLER}"

    WriteRegStr SHCTX "${UNINSTKEY}" "DisplayName" "${PRODUCT} ${VERSION} (gzip compression control)"
    WriteRegStr SHCTX "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTKEY}" "Publisher" "The KelpGzip project"
    WriteRegStr SHCTX "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr SHCTX "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    ${If} ${RunningX64}
        WriteRegStr SHCTX "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\bin64\${OCX}"
    ${Else}
        WriteRegStr SHCTX "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\bin32\${OCX}"
    ${EndIf}
    WriteRegDWORD SHCTX "${UNINSTKEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTKEY}" "NoRepair" 1

    !insertmacro Register32 "/s $RegFlags" "$INSTDIR\bin32"
    ${If} $0 != 0
        DetailPrint "The 32-bit control could not be registered (regsvr32: $0)"
        SetErrorLevel 3
        Abort
    ${EndIf}
    ${If} ${RunningX64}
        !insertmacro RegisterNative "/s $RegFlags" "$INSTDIR\bin64"
        ${If} $0 != 0
            DetailPrint "The 64-bit control could not be registered (regsvr32: $0)"
            SetErrorLevel 3
            Abort
        ${EndIf}
    ${EndIf}
SectionEnd

Section "Start-menu entries for the reference and the samples" SecStartMenu
    !insertmacro ForWhom $AllUsers
    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} reference.lnk" "$INSTDIR\docs\reference.md"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} samples.lnk" "$INSTDIR\samples"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"
    WriteRegStr SHCTX "${UNINSTKEY}" "StartMenuFolder" "$SMPROGRAMS\${PRODUCT}"
SectionEnd

; The folder of the kelpcli of the system's width, at the end of the
; machine's PATH, or the user's. NSIS reads strings of up to NSIS_MAX_STRLEN characters: a
; PATH as long is never written back, since it may have been cut.
Section /o "Add kelpcli to the PATH" SecPath
    !insertmacro ForWhom $AllUsers
    StrCpy $1 "$INSTDIR\bin32"
    ${If} ${RunningX64}
        StrCpy $1 "$INSTDIR\bin64"
    ${EndIf}
    ReadRegStr $0 SHCTX "$EnvKey" "Path"
    StrLen $2 "$0;$1"
    ${If} $2 >= ${NSIS_MAX_STRLEN}
        DetailPrint "The PATH is too long for this installer to change: add $1 to it by hand"
        Return
    ${EndIf}
    ${WordReplace} ";$0;" ";$1;" ";" "+" $3
    ${If} $3 == ";$0;"
        ${If} $0 == ""
            WriteRegExpandStr SHCTX "$EnvKey" "Path" "$1"
        ${Else}
            WriteRegExpandStr SHCTX "$EnvKey" "Path" "$0;$1"
        ${EndIf}
        WriteRegStr SHCTX "${UNINSTKEY}" "PathEntry" "$1"
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
SectionEnd

; Whether this process may install for all users, and the folder /D= gave.
Var Elevated
Var GivenDir
Var AllRadio
Var UserRadio

Function .onInit
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
    StrCpy $GivenDir $INSTDIR
    UserInfo::GetAccountType
    Pop $1
    StrCpy $Elevated 0
    ${If} $1 == "Admin"
        StrCpy $Elevated 1
    ${EndIf}
    StrCpy $AllUsers $Elevated
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/CURRENTUSER" $1
    ${IfNot} ${Errors}
        StrCpy $AllUsers 0
    ${EndIf}
    ClearErrors
    ${GetOptions} $0 "/ALLUSERS" $1
    ${IfNot} ${Errors}
        ${If} $Elevated != 1
            MessageBox MB_ICONSTOP "Installing for all users needs administrator rights: run the installer as administrator, or install for the current user (/CURRENTUSER)." /SD IDOK
            SetErrorLevel 5
            Quit
        ${EndIf}
        StrCpy $AllUsers 1
    ${EndIf}
    Call DefaultFolder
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

; The folder for the choice of users, unless /D= named one.
Function DefaultFolder
    ${If} $GivenDir != ""
        Return
    ${EndIf}
    ${If} $AllUsers == 1
        StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${Else}
        SetShellVarContext current
        StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
    ${EndIf}
FunctionEnd

Function ForWhomPage
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 24u "Install ${PRODUCT} ${VERSION} for:"
    Pop $0
    ${NSD_CreateRadioButton} 10u 28u 100% 12u "&Anyone who uses this computer (all users; needs administrator rights)"
    Pop $AllRadio
    ${NSD_CreateRadioButton} 10u 44u 100% 12u "Only &me (the current user; no administrator rights needed)"
    Pop $UserRadio
    ${If} $Elevated != 1
        EnableWindow $AllRadio 0
        ${NSD_CreateLabel} 10u 64u 100% 24u "To install for all users, run the installer as administrator."
        Pop $0
    ${EndIf}
    ${If} $AllUsers == 1
        ${NSD_Check} $AllRadio
    ${Else}
        ${NSD_Check} $UserRadio
    ${EndIf}
    nsDialogs::Show
FunctionEnd

Function ForWhomLeave
    ${NSD_GetState} $AllRadio $0
    ${If} $0 == ${BST_CHECKED}
        StrCpy $AllUsers 1
    ${Else}
        StrCpy $AllUsers 0
    ${EndIf}
    Call DefaultFolder
FunctionEnd
