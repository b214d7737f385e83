' Compresses a file with the KelpGzip control from the Windows Script Host.
'   cscript //nologo compress.vbs INPUT OUTPUT [LEVEL]
Option Explicit
Dim ctl, level
If WScript.Arguments.Count < 2 Then
    WScript.Echo "usage: compress.vbs INPUT OUTPUT [LEVEL]"
    WScript.Quit 2
End If
level = 6
If WScript.Arguments.Count > 2 Then level = CLng(WScript.Arguments(2))

Set ctl = CreateObject("KelpGZip150a.KelpGzip")
ctl.WaitExecution = True          ' Compress returns when the job has ended
ctl.Compress WScript.Arguments(0), WScript.Arguments(1), level
If ctl.GetLastError() = 0 Then
    WScript.Echo "compressed " & WScript.Arguments(0) & " into " & WScript.Arguments(1)
Else
    WScript.Echo "failed with error " & ctl.GetLastError()
End If
WScript.Quit ctl.GetLastError()
