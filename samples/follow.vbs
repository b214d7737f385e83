' Compresses a file with the KelpGzip control and follows the job by polling,
' as a script or macro without event handlers does.
'   cscript //nologo follow.vbs INPUT OUTPUT [LEVEL]
Option Explicit
Dim ctl, level, shown
If WScript.Arguments.Count < 2 Then
    WScript.Echo "usage: follow.vbs INPUT OUTPUT [LEVEL]"
    WScript.Quit 2
End If
level = 6
If WScript.Arguments.Count > 2 Then level = CLng(WScript.Arguments(2))

Set ctl = CreateObject("KelpGZip150a.KelpGzip")
ctl.Compress WScript.Arguments(0), WScript.Arguments(1), level
shown = -1
' Reading Busy also notices the job's end and reports it, so the loop needs
' no message pump; GetLastError holds the result as soon as Busy is False.
Do While ctl.Busy
    If ctl.Percent <> shown Then
        shown = ctl.Percent
        WScript.StdOut.Write shown & "% " & vbCr
    End If
    WScript.Sleep 100
Loop
If ctl.Cancelled Then
    WScript.Echo "cancelled"
ElseIf ctl.GetLastError() = 0 Then
    WScript.Echo "100% done"
Else
    WScript.Echo "failed with error " & ctl.GetLastError()
End If
WScript.Quit ctl.GetLastError()
