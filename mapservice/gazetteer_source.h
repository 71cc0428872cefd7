// Keeps the geocoder's gazetteer in step with the city database file: built from every record
// of the file, and built again when the file's size or modification time changes, so a database
// that the downloader writes while orvane runs is used by the next lookup.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mapservice/gazetteer.h"

namespace velmara::mapservice {

// Every place of the database file at `path`; an empty gazetteer when the file is missing,
// unreadable or no city edition.
Gazetteer BuildGazetteerFromDatabase(const std::string& path);

class GazetteerSource {
 public:
  explicit GazetteerSource(std::string databasePath);
  ~GazetteerSource();
  GazetteerSource(const GazetteerSource&) = delete;
  GazetteerSource& operator=(const GazetteerSource&) = delete;

  // Starts the first build on a thread of its own, so that the first lookup finds it done.
  void BuildInBackground();

  // The gazetteer for the file as it is now. When the file changed since the last build, builds
  // first; a caller that comes while a build runs waits for it.
  std::shared_ptr<const Gazetteer> Current();

  // How many builds have run, for tests and the service's own status.
  std::uint64_t buildCount() const;

 private:
  struct FileSignature {
    bool exists = false;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileSignature&) const = default;
  };
  FileSignature Probe() const;

  const std::string path_;
  mutable std::mutex mutex_;
  bool built_ = false;
  FileSignature signature_;
  std::shared_ptr<const Gazetteer> gazetteer_;
  std::uint64_t builds_ = 0;
  std::thread background_;
};

}  // namespace velmara::mapservice
