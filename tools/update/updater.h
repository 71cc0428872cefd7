// velmara-update's work: brings DB-IP's monthly City Lite release into a data folder as the three
// files the programs read (GeoLiteCity.dat, GeoLiteCity.zip, GeoLiteCityv6.dat) and the source
// stamp that dates them. It fetches this month's file (the previous month's while this month's
// is not out yet) only when the data in place is older, checks it whole (a build time more than a
// day after the clock is refused, and a stamp that claims one dates nothing), converts it, and
// puts the three files and the stamp in place only when all are complete, all or none: the
// archive first, the stamp last. Every failure leaves the files in place as they were, byte for
// byte. The files in place may be symbolic links (the launcher's links into the packaged data):
// they are read through, and replaced themselves, never written through.
//
// The network data (asn.mmdb: each address's AS number and organisation) comes from DB-IP's
// monthly ASN Lite release by itself, with the same checks and rules: it is put in place as DB-IP
// publishes it (an MMDB file, dated by its own build time), all or nothing, whatever becomes of
// the city data, and the other way round.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/update/gzip_download.h"

namespace velmara::update {

struct Progress {
  enum class Stage { kDownloading, kConverting };
  Stage stage = Stage::kDownloading;
  std::string fileName{};                 // the monthly file
  std::uint64_t received = 0, total = 0;  // kDownloading: compressed bytes (total 0: unknown)
  int percent = 0;                        // kConverting: 0 to 100 over all three files
};

struct Options {
  std::string dataFolder{};
  std::string source{};  // the base address the monthly file name is appended to
  // This machine's clock: its month (UTC) is the month fetched, and no release may be built more
  // than a day after it.
  std::chrono::system_clock::time_point now{};
  DownloadLimits limits{};
  std::function<void(const Progress&)> progress{};
};

struct Result {
  enum class Outcome {
    kReplaced,  // the three files and the stamp (the network data's file) are new
    kCurrent,   // the data in place is as new as the newest release
  };
  Outcome outcome = Outcome::kCurrent;
  std::uint64_t buildEpoch = 0;  // of the data in place afterwards
  std::string url{};             // the file fetched; empty when nothing was
};

// The city data. Raises velmara::Exception (UpdateError, FileError) with the reason for the user
// on any failure, naming the release by its address.
Result Update(const Options& options);
// The network data, the same way.
Result UpdateNetworks(const Options& options);

}  // namespace velmara::update
