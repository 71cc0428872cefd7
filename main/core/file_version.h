// The program's file version, embedded in the program file at build time and read back from it
// for the about box. Reading never raises: a file without a version leaves the texts as they are.
#pragma once

#include <string>

namespace velmara {

// Fills version ("major.minor") and build ("release.build") from the file version embedded in
// the program file; leaves both unchanged when the file holds none or cannot be read.
void ReadFileVersion(const std::string& fileName, std::string& version, std::string& build);

// The bytes that introduce the embedded file version in a program file (followed by
// "a.b.c.d" and a NUL); built at run time so that it is found only where it is embedded.
std::string FileVersionMarker();

}  // namespace velmara
