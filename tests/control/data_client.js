// The data methods from JScript: a string and its Byte arrays, by name, and
// errors caught with try.
//   cscript //nologo data_client.js ARCHITECTURE
var failures = 0;
function check(ok, what) {
    WScript.Echo((ok ? "ok: " : "FAILED: ") + what);
    if (!ok) failures++;
}
// The bytes of a Byte array in hexadecimal. Wine's JScript cannot read a
// Byte array (VBArray takes arrays of Variants only), so the control itself
// carries the bytes over: stored as raw deflate and decoded as ISO-8859-1,
// whose characters are the bytes one for one.
function hex(bytes) {
    var t = c.UncompressText(c.CompressData(bytes, 0, 2), 2, "iso-8859-1"), s = "";
    for (var i = 0; i < t.length; i++) {
        var b = t.charCodeAt(i);
        s += (b < 16 ? "0" : "") + b.toString(16);
    }
    return s;
}
// The control's error number of a caught automation error.
function number(e) { return e.number & 0xFFFF; }

var shell = new ActiveXObject("WScript.Shell");
check(shell.Environment("PROCESS")("PROCESSOR_ARCHITECTURE") == WScript.Arguments(0),
      "script host runs as " + WScript.Arguments(0));
var c = new ActiveXObject("KelpGZip150a.KelpGzip");
var text = "caf\u00e9 \u20ac \u2603 ";
for (var i = 0; i < 200; i++) text += "line " + i + "\r\n";

var gz = c.CompressData(text);
check(c.UncompressText(gz) == text, "gzip round trip of a string");
var zl = c.CompressData(text, 1, 1);
check(c.UncompressText(zl, 1) == text, "zlib round trip");
var raw = c.CompressData(text, 9, 2);
check(c.UncompressText(raw, 2, "UTF-8") == text, "raw round trip");
check(hex(c.UncompressData(gz)).length == 2 * (c.UncompressText(gz).length + 5), "the String's UTF-8 comes back");
WScript.Echo("gzip: " + hex(gz));
WScript.Echo("zlib: " + hex(zl));
WScript.Echo("raw: " + hex(raw));

try {
    c.UncompressData(raw, 1);
    check(false, "raw data as zlib raises");
} catch (e) {
    check(number(e) == 14, "raw data as zlib raises 14 (" + number(e) + ")");
    check(e.description == "Data error , CRC32 don't match", "with its description");
}
try {
    check(c.UncompressText(c.CompressData("\u00e9", 6, 0), 0, "utf-16") == "\ua9c3",
          "the two bytes of UTF-8 \u00e9 are one UTF-16 character");
    c.UncompressText(c.CompressData("\u20ac", 6, 0), 0, "utf-16");
    check(false, "three bytes are no UTF-16");
} catch (e) {
    check(number(e) == 22, "three bytes are no UTF-16: 22 (" + number(e) + ")");
}
try {
    c.CompressData(text, 6, 7);
    check(false, "format 7 raises");
} catch (e) {
    check(number(e) == 18 && c.GetLastError() == 18, "format 7 raises 18");
}
if (failures) WScript.Quit(1);
WScript.Echo("data client: all passed");
