// orvane: the main window with its map, result list and whois view, and the "Find IP" dialog.
// The program runs with the rights of the user who starts it; it asks for no more.
#include "main/orvane_main.h"

int main(int argc, char** argv) { return OrvaneMain(argc, argv); }
