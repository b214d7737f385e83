// A late-bound client in JScript: names in several scripts, built from their
// code points, through the control created by its ProgID.
//   cscript //nologo script_names.js FOLDER
var folder = WScript.Arguments(0), failures = 0;
var fso = new ActiveXObject("Scripting.FileSystemObject");

function check(ok, what) {
    WScript.Echo((ok ? "ok: " : "FAILED: ") + what);
    if (!ok) failures++;
}
function name() {
    return String.fromCharCode.apply(null, arguments);
}

WScript.Echo("width: " + new ActiveXObject("WScript.Shell").Environment("PROCESS")("PROCESSOR_ARCHITECTURE"));

var c = new ActiveXObject("KelpGZip150a.KelpGzip");
c.WaitExecution = true;
var names = [
    name(0x0444, 0x0430, 0x0439, 0x043b) + ".txt",                   // Cyrillic
    name(0x6587, 0x4ef6, 0x20, 0x540d) + ".txt",                     // CJK with a blank
    "caf" + name(0xe9) + " r" + name(0xe9) + "sum" + name(0xe9) + ".txt", // accents
    "smile " + name(0xd83d, 0xde00) + ".txt",                        // an emoji
    "r" + name(0x0440, 0x043e, 0x65e5) + ".txt"                      // scripts mixed
];
var text = "";
for (var i = 0; i < 20000; i++) text += i + " kelp gzip\r\n";
for (var i = 0; i < names.length; i++) {
    var input = folder + "\\" + names[i];
    var f = fso.CreateTextFile(input, true, false);
    f.Write(text);
    f.Close();
    c.Compress(input, input + ".gz", 9);
    check(c.GetLastError() == 0, "compress name " + i + ": " + c.GetLastError());
    c.Uncompress(input + ".gz", input + ".back");
    check(c.GetLastError() == 0, "uncompress name " + i);
    check(fso.FileExists(input + ".back") && fso.OpenTextFile(input + ".back").ReadAll() == text, "content " + i);
}
c = null;
CollectGarbage();
WScript.Echo(failures + " failed");
WScript.Quit(failures);
