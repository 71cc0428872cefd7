// Whether a file is a city database that lookups can use, checked before it may replace the
// working one: the reader's own opening must find the structure block of a city edition, every
// pointer of the search tree must lead to a node, to "no record" or to a record inside the file,
// and a sample of records and lookups must decode as the reader decodes them, with coordinates
// on the globe. It reads the file only.
#pragma once

#include <functional>
#include <string>

namespace velmara::downloader {

// Empty when the file passes; else why it is no city database, in words for the error box
// ("holds no structure block of a city edition", ...).
// `keepGoing`, when given, is asked between steps of the reading: false stops the check with an
// StoppedError ("The unpacking was stopped").
std::string CityDatabaseFault(const std::string& path, const std::function<bool()>& keepGoing = {});

}  // namespace velmara::downloader
