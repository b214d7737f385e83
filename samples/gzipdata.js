// gzip and gunzip a string in memory with the KelpGzip control, one line each.
//   cscript //nologo gzipdata.js [TEXT]
var text = WScript.Arguments.length > 0 ? WScript.Arguments(0) : "Hello, gzip in memory";
var ctl = new ActiveXObject("KelpGZip150a.KelpGzip");
var gz = ctl.CompressData(text);            // a Byte array: the gzip member of the text's UTF-8
WScript.Echo(ctl.UncompressText(gz));       // the text again
// raw deflate at level 1, read back:
WScript.Echo(ctl.UncompressText(ctl.CompressData(text, 1, 2), 2));
// The control's error number, where the error is the control's (facility
// 0x800A); another error, such as a missing argument, as it is.
function errornumber(e) { return (e.number >>> 16) == 0x800A ? e.number & 0xFFFF : e.number; }
try {
    ctl.UncompressText(gz, 1);              // gzip is not zlib
} catch (e) {
    WScript.Echo("refused: " + errornumber(e) + " " + e.description);
}
// A limit for every call that names none: MaxDataSize, in bytes.
ctl.MaxDataSize = 1000;
try {
    ctl.UncompressText(ctl.CompressData(new Array(100001).join("x")));
} catch (e) {
    WScript.Echo("refused: " + errornumber(e) + " " + e.description);
}
