// tolvek: downloads the zipped city database, unpacks "GeoLiteCity.dat" into the current folder
// and ends. It takes no arguments and keeps no settings. Its exit status is 0 when the database
// was downloaded and put in place, 1 otherwise (a failed or cancelled download, a refused
// archive), so a script that runs it can tell.
#include "downloader/tolvek_main.h"

int main(int argc, char** argv) { return TolvekMain(argc, argv); }
