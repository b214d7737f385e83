' A late-bound client: the control created by its ProgID from the Windows
' Script Host, as a script or an Office macro would use it.
'   cscript //nologo script_client.vbs INPUT GZIP BACK ARCHITECTURE VERSION BIGINPUT
' ARCHITECTURE is the width the script host must run at (x86 or AMD64): the
' control it creates is the one registered for that width. VERSION is the
' release's (the file VERSION), which the control's title carries.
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
Check c.ControlName() = "Kelp GZip Compressor OCX " & args(4), "ControlName"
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

' The header: the name and time StoreName stores, read back by name.
Dim fso, named
Set fso = CreateObject("Scripting.FileSystemObject")
named = args(1) & ".named.gz"
Check Not c.StoreName, "StoreName False at first"
c.StoreName = True
c.Compress args(0), named, 6
Check c.GetLastError() = 0, "Compress with StoreName"
c.ReadGzipHeader named
Check c.GzipName = fso.GetFileName(args(0)), "GzipName is the input's name (" & c.GzipName & ")"
Check c.GzipTime > 1000000000, "GzipTime holds the input's time (" & c.GzipTime & ")"
Check c.GzipSize = fso.GetFile(args(0)).Size, "GzipSize"
Check c.GzipLength = -1 Or c.GzipLength = c.GzipSize, "GzipLength"
Check c.GzipOS = 10 And c.GzipComment = "", "GzipOS and GzipComment"
On Error Resume Next
c.ReadGzipHeader args(0)
Check Err.Number = 9, "ReadGzipHeader of a plain file raises 9 (" & Err.Number & ")"
Err.Clear
On Error GoTo 0
c.StoreName = False

' No events here: the script follows its jobs by polling Busy, which
' reports the end when it finds it. (Wine's script host has no
' WScript.Sleep, so these loops poll without a pause.)
Dim big, highest
big = args(1) & ".big.gz"
c.WaitExecution = False
c.Threads = 1
c.Compress args(5), big, 9
Check c.Busy, "Busy after a start"
highest = 0
Do While c.Busy
    If c.Percent > highest Then highest = c.Percent
Loop
Check c.GetLastError() = 0, "polled job ended well"
Check highest > 0 And highest <= 98, "Percent rose while it ran (" & highest & ")"
Check c.Percent = 100, "Percent 100 at the end"
Check Not c.Cancelled, "Cancelled False after a normal end"
' A cancelled job over that file reports 0 too, and leaves the file as it was.
c.Compress args(5), big, 9
Do While c.Busy And c.Percent = 0
Loop
c.CancelExecution
Do While c.Busy
Loop
Check c.GetLastError() = 0, "cancelled job reports 0"
Check c.Cancelled, "Cancelled True after a cancel"
Set c = Nothing
WScript.Echo failures & " failed"
WScript.Quit failures
