; What the installer (kelpgzip.nsi) and the uninstaller (uninstall.nsi)
; share: the names, the registry keys and how each control is registered.
!define PRODUCT "KelpGzip"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KelpGzip"
!define ENVKEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define OCX "kelpgzips150.ocx"
!define CLI "kelpcli.exe"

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

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2025-2026 The KelpGzip project"
