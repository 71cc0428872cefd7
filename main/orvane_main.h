// orvane's whole run: the application object, the embedded map service, the main window and the
// event loop. main() is only a call to it, so that tests can run the program's start-up in their
// own process. Returns the exit status.
#pragma once

int OrvaneMain(int argc, char** argv);
