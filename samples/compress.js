// Compresses a file with the KelpGzip control from the Windows Script Host.
//   cscript //nologo compress.js INPUT OUTPUT [LEVEL]
// Exits with the control's error number: 0 when the file was compressed.
var args = WScript.Arguments;
if (args.length < 2) {
    WScript.Echo("usage: compress.js INPUT OUTPUT [LEVEL]");
    WScript.Quit(2);
}
var level = args.length > 2 ? parseInt(args(2), 10) : 6;

var ctl = new ActiveXObject("KelpGZip150a.KelpGzip");
ctl.WaitExecution = true;         // Compress returns when the job has ended
ctl.Compress(args(0), args(1), level);
var error = ctl.GetLastError();
if (error == 0) {
    WScript.Echo("compressed " + args(0) + " into " + args(1));
} else {
    WScript.Echo("failed with error " + error);
}
WScript.Quit(error);
