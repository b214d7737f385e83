; The KelpGzip installer, made by scripts/dist.sh from the distribution
; folder:  makensis -DVERSION=1.5.0 -DDIST=<folder> -DOUTFILE=<setup.exe> kelpgzip.nsi
;
; On 64-bit Windows the 64-bit control, its kelpcli, the SDK, samples, docs
; and the uninstaller go to the 64-bit program files folder, and the 32-bit
; control with its kelpcli to the 32-bit one; on 32-bit Windows everything
; is in one folder. Each control is registered by the regsvr32 of its own
; width, and the Add/Remove Programs entry is written in the registry view
; of the system's width. The uninstaller reads back from that entry where
; the 32-bit files are, so both always agree.
;
; The shared files are listed by the generated files.nsh, from the
; distribution folder itself: what is installed and what is removed cannot
; drift apart.
Unicode true
!include x64.nsh
!include LogicLib.nsh
!include "${DIST}/../files.nsh"

!define PRODUCT "KelpGzip"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KelpGzip"
!define OCX "kelpgzips150.ocx"
!define CLI "kelpcli.exe"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2025-2026 The KelpGzip project"

LicenseData "${DIST}/LICENSE"
Page license
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Dir32   ; where the 32-bit control lives

Function .onInit
    ${If} ${RunningX64}
        SetRegView 64
        ${If} $INSTDIR == ""
            StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
        ${EndIf}
        StrCpy $Dir32 "$PROGRAMFILES32\${PRODUCT}"
    ${Else}
        ${If} $INSTDIR == ""
            StrCpy $INSTDIR "$PROGRAMFILES\${PRODUCT}"
        ${EndIf}
        StrCpy $Dir32 $INSTDIR
    ${EndIf}
FunctionEnd

; Registers or unregisters (FLAGS "/s" or "/u /s") the control in DIR with
; the regsvr32 of the system's native width, that is, past the file system
; redirection a 32-bit installer sees on 64-bit Windows.
!macro RegisterNative FLAGS DIR
    ${DisableX64FSRedirection}
    ExecWait '"$WINDIR\system32\regsvr32.exe" ${FLAGS} "${DIR}\${OCX}"' $0
    ${EnableX64FSRedirection}
!macroend
; The same with the 32-bit regsvr32, which a 32-bit process finds in its
; (redirected) system folder.
!macro Register32 FLAGS DIR
    ExecWait '"$SYSDIR\regsvr32.exe" ${FLAGS} "${DIR}\${OCX}"' $0
!macroend

Section "KelpGzip"
    SetShellVarContext all
    SetOverwrite on

    SetOutPath $Dir32
    File "${DIST}/bin32/${OCX}"
    File "${DIST}/bin32/${CLI}"
    ${If} ${RunningX64}
        SetOutPath $INSTDIR
        File "${DIST}/bin64/${OCX}"
        File "${DIST}/bin64/${CLI}"
    ${EndIf}
    !insertmacro InstallShared

    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${PRODUCT} ${VERSION} (gzip compression control)"
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "The KelpGzip project"
    WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTKEY}" "Location32" "$Dir32"
    WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\${OCX}"
    WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1

    !insertmacro Register32 "/s" $Dir32
    ${If} $0 != 0
        DetailPrint "The 32-bit control could not be registered (regsvr32: $0)"
        SetErrorLevel 3
        Abort
    ${EndIf}
    ${If} ${RunningX64}
        !insertmacro RegisterNative "/s" $INSTDIR
        ${If} $0 != 0
            DetailPrint "The 64-bit control could not be registered (regsvr32: $0)"
            SetErrorLevel 3
            Abort
        ${EndIf}
    ${EndIf}
SectionEnd

Function un.onInit
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
    ReadRegStr $Dir32 HKLM "${UNINSTKEY}" "Location32"
    ${If} $Dir32 == ""
        StrCpy $Dir32 $INSTDIR
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetShellVarContext all
    ; Unregistered first, while the files are there to be asked.
    ${If} ${RunningX64}
        !insertmacro RegisterNative "/u /s" $INSTDIR
        Delete /REBOOTOK "$INSTDIR\${OCX}"
        Delete "$INSTDIR\${CLI}"
    ${EndIf}
    !insertmacro Register32 "/u /s" $Dir32
    Delete /REBOOTOK "$Dir32\${OCX}"
    Delete "$Dir32\${CLI}"
    RMDir $Dir32

    !insertmacro RemoveShared
    Delete "$INSTDIR\uninstall.exe"
    RMDir $INSTDIR
    DeleteRegKey HKLM "${UNINSTKEY}"
SectionEnd
