// Keeps the geocoder's gazetteer in step with the city database file. A thread of its own builds
// the gazetteer of the file as it is and swaps it in when it is done; queries meanwhile answer
// from the gazetteer before, so a rebuild never holds them. A file is taken only when it has
// stopped changing (its size and time have not moved for the quiet period), walks as a city
// database with records, and has not changed while it was read; otherwise the gazetteer before
// stays. A file that is removed takes the gazetteer with it (every query answers 602).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mapservice/gazetteer.h"

namespace velmara::mapservice {

// Every place of the database file at `path` with the world's town names; nullopt when the file
// is missing, unreadable, no city edition or holds no record.
std::optional<Gazetteer> BuildGazetteerFromDatabase(const std::string& path);

struct GazetteerSourceOptions {
  // A file whose size or time moved less than this long ago is still being written.
  std::chrono::milliseconds quietPeriod{1000};
  // How the gazetteer of a file is built (BuildGazetteerFromDatabase unless a test says else).
  std::function<std::optional<Gazetteer>(const std::string& path)> build;
};

class GazetteerSource {
 public:
  explicit GazetteerSource(std::string databasePath, GazetteerSourceOptions options = {});
  ~GazetteerSource();
  GazetteerSource(const GazetteerSource&) = delete;
  GazetteerSource& operator=(const GazetteerSource&) = delete;

  // Starts the building thread; the first build starts at once.
  void BuildInBackground();

  // The gazetteer in use. Only a caller that comes before the first build has ended waits for
  // it (at most kFirstBuildWait); after that, never.
  std::shared_ptr<const Gazetteer> Current();
  // Whether the first build has ended, so that Current no longer waits; never waits itself.
  bool FirstBuildEnded() const;

  // Gazetteers taken so far (a removed file counts as one: the empty gazetteer), files refused
  // (still changing, not walking, or changed while read), for tests and the service's status.
  std::uint64_t buildCount() const;
  std::uint64_t refusedCount() const;

  static constexpr std::chrono::seconds kFirstBuildWait{20};

 private:
  struct FileSignature {
    bool exists = false;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileSignature&) const = default;
  };
  FileSignature Probe() const;
  void BuildLoop();
  // How long `file` must still stay as it is before it counts as written.
  std::chrono::nanoseconds QuietWait(const FileSignature& file);
  void Take(std::shared_ptr<const Gazetteer> gazetteer, const FileSignature& file);

  const std::string path_;
  const GazetteerSourceOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;     // the building thread: a query saw a change, or stop
  std::condition_variable settled_;  // queries waiting for the first build
  bool stop_ = false;
  bool firstDone_ = false;
  bool woken_ = false;
  FileSignature taken_;    // the file behind gazetteer_
  FileSignature refused_;  // a file that did not walk: not read again until it changes
  FileSignature seen_;     // the file as last looked at, since seenSince_
  std::chrono::steady_clock::time_point seenSince_;
  std::shared_ptr<const Gazetteer> gazetteer_;
  std::uint64_t builds_ = 0;
  std::uint64_t refusals_ = 0;
  std::thread builder_;
};

}  // namespace velmara::mapservice
