// tolvek's whole run: the application object, the download window, the end signals and the event
// loop. main() is only a call to it, so that tests can run the program's start-up in their own
// process. Returns the exit status.
#pragma once

int TolvekMain(int argc, char** argv);
