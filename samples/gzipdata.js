// gzip and gunzip a string in memory with the KelpGzip control, one line each.
//   cscript //nologo gzipdata.js [TEXT]
var text = WScript.Arguments.length > 0 ? WScript.Arguments(0) : "Hello, gzip in memory";
var ctl = new ActiveXObject("KelpGZip150a.KelpGzip");
var gz = ctl.CompressData(text);            // a Byte array: the gzip member of the text's UTF-8
WScript.Echo(ctl.UncompressText(gz));       // the text again
// raw deflate at level 1, read back:
WScript.Echo(ctl.UncompressText(ctl.CompressData(text, 1, 2), 2));
try {
    ctl.UncompressText(gz, 1);              // gzip is not zlib
} catch (e) {
    WScript.Echo("refused: " + (e.number & 0xFFFF) + " " + e.description);
}
