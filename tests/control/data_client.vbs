' The data methods from VBScript: a String and its Byte arrays, by name,
' with optional arguments left out, and errors caught with On Error.
'   cscript //nologo data_client.vbs ARCHITECTURE TEXT
' TEXT holds characters beyond ASCII. Wine's VBScript has no ChrW to make
' them, and none of LBound, UBound, LenB or MidB for Byte arrays: the arrays
' are only passed on here, and the JScript client hands its bytes to readers
' outside.
Option Explicit
Dim c, failures, text, gz, zl, raw, back
failures = 0

Sub Check(ok, what)
    If ok Then
        WScript.Echo "ok: " & what
    Else
        WScript.Echo "FAILED: " & what
        failures = failures + 1
    End If
End Sub

Check CreateObject("WScript.Shell").Environment("PROCESS")("PROCESSOR_ARCHITECTURE") = WScript.Arguments(0), _
    "script host runs as " & WScript.Arguments(0)
Set c = CreateObject("KelpGZip150a.KelpGzip")
text = WScript.Arguments(1) & " " & String(3000, "k")

gz = c.CompressData(text)
Check VarType(gz) = vbArray + vbByte, "CompressData returns a Byte array"
Check c.UncompressText(gz) = text, "UncompressText gives the String back"
zl = c.CompressData(text, 9, 1)
raw = c.CompressData(text, 6, 2)
Check c.UncompressText(zl, 1, "utf-8") = text, "zlib round trip"
back = c.UncompressData(raw, 2)
Check VarType(back) = vbArray + vbByte, "UncompressData returns a Byte array"
Check c.UncompressText(c.CompressData(back, 1), 0, "65001") = text, "its bytes are the String's UTF-8"
Check c.GetLastError() = 0, "GetLastError 0 after success"

On Error Resume Next
back = c.UncompressData(zl)
Check Err.Number = 9, "zlib data as gzip raises 9 (" & Err.Number & ")"
Check Err.Description = "Invalid gzip file", "with its description"
Check Err.Source = "KelpGZip150a.KelpGzip", "and the ProgID as its source"
Check c.GetLastError() = 9, "GetLastError 9"
Err.Clear
back = c.UncompressData(gz, 0, 100)
Check Err.Number = 19, "MaxSize 100 raises 19 (" & Err.Number & ")"
Err.Clear
back = c.CompressData(text, 10)
Check Err.Number = 12, "level 10 raises 12"
Err.Clear
back = c.UncompressText(gz, 0, "klingon")
Check Err.Number = 21, "an unknown charset raises 21"
Err.Clear
back = c.CompressData(Array(1, 2, 3))
Check Err.Number = 17, "an array of Variants raises 17"
Err.Clear
On Error GoTo 0

If failures > 0 Then WScript.Quit 1
WScript.Echo "data client: all passed"
