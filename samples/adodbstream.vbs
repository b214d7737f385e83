' Compresses a file into a gzip file through two ADODB.Streams with the
' KelpGzip control: a file loaded into one stream, compressed into the
' other, which is saved as the gzip file. The same code runs in VBA.
'   cscript //nologo adodbstream.vbs INPUT OUTPUT [LEVEL]
Option Explicit
Const adTypeBinary = 1, adSaveCreateOverWrite = 2
Dim ctl, source, gzip, level
If WScript.Arguments.Count < 2 Then
    WScript.Echo "usage: adodbstream.vbs INPUT OUTPUT [LEVEL]"
    WScript.Quit 2
End If
level = 6
If WScript.Arguments.Count > 2 Then level = CLng(WScript.Arguments(2))

Set source = CreateObject("ADODB.Stream")
source.Type = adTypeBinary
source.Open
source.LoadFromFile WScript.Arguments(0)    ' stands at 0: the job reads from there
Set gzip = CreateObject("ADODB.Stream")
gzip.Type = adTypeBinary
gzip.Open

Set ctl = CreateObject("KelpGZip150a.KelpGzip")
ctl.WaitExecution = True                    ' CompressStream returns when the job has ended
ctl.CompressStream source, gzip, level
If ctl.GetLastError() = 0 Then
    gzip.SaveToFile WScript.Arguments(1), adSaveCreateOverWrite
    WScript.Echo "compressed " & ctl.BytesDone & " bytes of " & WScript.Arguments(0) & _
                 " into " & gzip.Size & " bytes in " & WScript.Arguments(1)
Else
    ' Nothing is saved: what the stream holds of a failed job is no gzip file.
    WScript.Echo "failed with error " & ctl.GetLastError()
End If
source.Close
gzip.Close
WScript.Quit ctl.GetLastError()
