' gzip and gunzip a String in memory with the KelpGzip control, one line each.
'   cscript //nologo gzipdata.vbs [TEXT]
Option Explicit
Dim ctl, text, gz
text = "Hello, gzip in memory"
If WScript.Arguments.Count > 0 Then text = WScript.Arguments(0)

Set ctl = CreateObject("KelpGZip150a.KelpGzip")
gz = ctl.CompressData(text)                 ' a Byte array: the gzip member of the text's UTF-8
WScript.Echo ctl.UncompressText(gz)         ' the text again
' zlib (HTTP's "deflate") at level 9, and a limit on what the data may expand to:
WScript.Echo ctl.UncompressText(ctl.CompressData(text, 9, 1), 1)
On Error Resume Next
gz = ctl.UncompressData(ctl.CompressData(String(100000, "x")), 0, 1000)
If Err.Number <> 0 Then WScript.Echo "refused: " & Err.Number & " " & Err.Description
Err.Clear
' The same limit for every call that names none: MaxDataSize, in bytes.
ctl.MaxDataSize = 1000
text = ctl.UncompressText(ctl.CompressData(String(100000, "x")))
If Err.Number <> 0 Then WScript.Echo "refused: " & Err.Number & " " & Err.Description
