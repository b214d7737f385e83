; The KelpGzip uninstaller, installed as uninstall.exe beside what it
; removes:  makensis -DVERSION=... -DDIST=<folder> -DOUTFILE=<uninstall.exe>
;
; It is a program of its own rather than NSIS's uninstaller stub, which
; hands over to a copy of itself in the temporary folder and returns before
; anything is removed (leaving that copy's folder behind). This one runs
; where it is, in the process that was started, so "uninstall.exe /S"
; returns only when it is done: both controls unregistered (for all users,
; or for the current user when its installation is the user's own), every file the
; installer put there removed, the Start-menu entries, its PATH entry and
; its Add/Remove Programs entry gone. Only its own file, which no running
; program can delete, and the then empty folder are left to a hidden
; command prompt (a system program, which leaves nothing of its own) that
; deletes them as soon as this process has ended.
Unicode true
!include x64.nsh
!include LogicLib.nsh
!include WordFunc.nsh
!include WinMessages.nsh
!include "${DIST}/../files.nsh"
!include "common.nsh"

Name "${PRODUCT} ${VERSION}"
Caption "Remove ${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; An installation for the current user is removed without elevation.
RequestExecutionLevel highest
SetCompressor /SOLID lzma
ShowInstDetails show
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Uninstaller"
Page instfiles

Function .onInit
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
    StrCpy $INSTDIR $EXEDIR
    ; The user's own installation is the one whose entry under HKCU names
    ; this folder; any other is one for all users.
    ReadRegStr $1 HKCU "${UNINSTKEY}" "InstallLocation"
    ${If} $1 == $INSTDIR
        !insertmacro ForWhom 0
    ${Else}
        !insertmacro ForWhom 1
    ${EndIf}
    ${IfNot} ${Silent}
        MessageBox MB_YESNO|MB_ICONQUESTION "Remove ${PRODUCT} ${VERSION} from $INSTDIR?" IDYES +2
        Abort
    ${EndIf}
FunctionEnd

Section
    !insertmacro ForWhom $AllUsers
    ; Unregistered first, while the files are there to be asked.
    ${If} ${RunningX64}
        !insertmacro RegisterNative "/u /s $RegFlags" "$INSTDIR\bin64"
        Delete /REBOOTOK "$INSTDIR\bin64\${OCX}"
        Delete "$INSTDIR\bin64\${CLI}"
        Delete "$INSTDIR\bin64\${MANIFEST}"
        RMDir "$INSTDIR\bin64"
    ${EndIf}
    !insertmacro Register32 "/u /s $RegFlags" "$INSTDIR\bin32"
    Delete /REBOOTOK "$INSTDIR\bin32\${OCX}"
    Delete "$INSTDIR\bin32\${CLI}"
    Delete "$INSTDIR\bin32\${MANIFEST}"
    RMDir "$INSTDIR\bin32"
    !insertmacro RemoveShared

    ReadRegStr $1 SHCTX "${UNINSTKEY}" "StartMenuFolder"
    ${If} $1 != ""
        Delete "$1\${PRODUCT} reference.lnk"
        Delete "$1\${PRODUCT} samples.lnk"
        Delete "$1\Uninstall ${PRODUCT}.lnk"
        RMDir "$1"
    ${EndIf}

    ; The PATH entry the installer added, and only that one.
    ReadRegStr $1 SHCTX "${UNINSTKEY}" "PathEntry"
    ${If} $1 != ""
        ReadRegStr $0 SHCTX "$EnvKey" "Path"
        StrLen $2 $0
        ${If} $2 >= ${NSIS_MAX_STRLEN}
            DetailPrint "The PATH is too long for this uninstaller to change: remove $1 from it by hand"
        ${Else}
            ${WordReplace} ";$0;" ";$1;" ";" "+" $0
            StrCpy $0 $0 "" 1
            StrCpy $0 $0 -1
            ${If} $0 == ""
                DeleteRegValue SHCTX "$EnvKey" "Path"
            ${Else}
                WriteRegExpandStr SHCTX "$EnvKey" "Path" $0
            ${EndIf}
            SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
        ${EndIf}
    ${EndIf}
    DeleteRegKey SHCTX "${UNINSTKEY}"

    ; This program's own file, and the folder once it is empty: tried again
    ; and again until this process has ended and let go of the file.
    SetOutPath $TEMP
    ExecShell "" "$SYSDIR\cmd.exe" '/d /c for /l %i in (1,1,5000) do (del /f /q "$EXEPATH" 2>nul & if not exist "$EXEPATH" (rmdir "$INSTDIR" 2>nul & exit))' SW_HIDE
SectionEnd
