// Prints the width of the script host running it: x86 or AMD64.
WScript.Echo(new ActiveXObject("WScript.Shell").ExpandEnvironmentStrings("%PROCESSOR_ARCHITECTURE%"));
