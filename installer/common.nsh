; What the installer (kelpgzip.nsi) and the uninstaller (uninstall.nsi)
; share: the names, the registry keys and how each control is registered.
!define PRODUCT "KelpGzip"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KelpGzip"
; The PATH of the machine (under HKLM) and of the user (under HKCU).
!define ENVKEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define USERENVKEY "Environment"
!define OCX "kelpgzips150.ocx"
!define CLI "kelpcli.exe"
; Beside each control: what lets a program use it unregistered.
!define MANIFEST "KelpGzip.Control.manifest"

; Registers or unregisters (FLAGS "/s" or "/u /s", with "/n /i:user" for the
; current user alone) the control in DIR with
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

; For whom an installation is: all users (the machine's classes, HKLM,
; Program Files; needs administrator rights) or the current user alone (the
; user's classes, HKCU, the user's own folders). Sets the shell's context,
; which SHCTX, $SMPROGRAMS and the like follow, regsvr32's extra switches
; ($RegFlags) and the key of the PATH under SHCTX ($EnvKey). ALL: 1 or 0.
Var AllUsers
Var RegFlags
Var EnvKey
!macro ForWhom ALL
    StrCpy $AllUsers ${ALL}
    ${If} $AllUsers == 1
        SetShellVarContext all
        StrCpy $RegFlags ""
        StrCpy $EnvKey "${ENVKEY}"
    ${Else}
        SetShellVarContext current
        StrCpy $RegFlags "/n /i:user"
        StrCpy $EnvKey "${USERENVKEY}"
    ${EndIf}
!macroend

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2025-2026 The KelpGzip project"
