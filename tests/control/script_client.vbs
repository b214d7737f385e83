' A late-bound client: the control created by its ProgID from the Windows
' Script Host, as a script or an Office macro would use it.
'   cscript //nologo script_client.vbs INPUT GZIP BACK ARCHITECTURE
' ARCHITECTURE is the width the script host must run at (x86 or AMD64): the
' control it creates is the one registered for that width.
Option Explicit
Dim args, c, failures
Set args = WScript.Arguments
failures = 0

Sub Check(ok, what)
    If ok Then
        WScript.Echo "ok: " & what
    Else
        WScript.Echo "FAILED: " & what
        failures = failures + 1
    End If
End Sub

Dim arch
arch = CreateObject("WScript.Shell").Environment("PROCESS")("PROCESSOR_ARCHITECTURE")
Check arch = args(3), "script host runs as " & args(3) & " (it says " & arch & ")"
Set c = CreateObject("KelpGZip150a.KelpGzip")
Check c.ControlName() = "Kelp GZip Compressor OCX 1.5.0", "ControlName"
Check c.GetLastError() = 0, "fresh GetLastError"
Check Len(c.ZlibVersion()) > 0, "ZlibVersion"
Check c.Threads = 0, "Threads is one per processor at first"
On Error Resume Next
c.Threads = 65
Check Err.Number = 380, "Threads 65 raises 380"
Check Err.Description = "Invalid property value", "Threads 65 describes 380"
Err.Clear
c.Threads = -1
Check Err.Number = 380, "Threads -1 raises 380"
Err.Clear
On Error GoTo 0
Check c.Threads = 0, "Threads kept after 380"
c.Threads = 3
Check c.Threads = 3, "Threads set"
c.WaitExecution = True
c.Compress args(0), args(1), 9
Check c.GetLastError() = 0, "Compress"
c.Uncompress args(1), args(2)
Check c.GetLastError() = 0, "Uncompress"
c.Compress args(0), args(0), 6
Check c.GetLastError() = 2, "same paths refused"
c.Compress args(0), args(1) & ".x", 10
Check c.GetLastError() = 12, "level 10 refused"
c.Uncompress args(0), args(2) & ".bad"
Check c.GetLastError() = 9, "plain file is not gzip"
c.PauseExecution
c.ResumeExecution
c.CancelExecution
Set c = Nothing
WScript.Echo failures & " failed"
WScript.Quit failures
