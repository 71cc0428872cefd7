#include "mapservice/gazetteer_source.h"

#include <malloc.h>
#include <sys/stat.h>

#include <thread>
#include <utility>

#include "geoip/record_walk.h"

namespace velmara::mapservice {

std::optional<Gazetteer> BuildGazetteerFromDatabase(const std::string& path) {
  GazetteerBuilder builder;
  try {
    const RecordWalkStats stats =
        WalkCityRecords(path, [&](const CityRecord& city, std::uint64_t addresses) {
          builder.Add(city.city, city.region, city.countryName, city.latitude, city.longitude,
                      addresses);
        });
    if (!stats.cityEdition || stats.records == 0) return std::nullopt;
  } catch (...) {
    return std::nullopt;  // no database, or one that cannot be opened
  }
  builder.AddWorldNames();
  return std::move(builder).Build();
}

GazetteerSource::GazetteerSource(std::string databasePath, GazetteerSourceOptions options)
    : path_(std::move(databasePath)),
      options_(std::move(options)),
      gazetteer_(std::make_shared<const Gazetteer>()) {}

GazetteerSource::~GazetteerSource() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (builder_.joinable()) builder_.join();
}

void GazetteerSource::BuildInBackground() {
  std::lock_guard lock(mutex_);
  if (builder_.joinable()) return;
  builder_ = std::thread([this] { BuildLoop(); });
}

GazetteerSource::FileSignature GazetteerSource::Probe() const {
  FileSignature signature;
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0) return signature;
  signature.exists = true;
  signature.size = static_cast<std::uint64_t>(status.st_size);
  signature.modifiedNs =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  signature.inode = static_cast<std::uint64_t>(status.st_ino);
  return signature;
}

std::shared_ptr<const Gazetteer> GazetteerSource::Current() {
  const FileSignature now = Probe();
  std::unique_lock lock(mutex_);
  if (!builder_.joinable()) builder_ = std::thread([this] { BuildLoop(); });
  if (!firstDone_) settled_.wait_for(lock, kFirstBuildWait, [this] { return firstDone_; });
  if (now != taken_ && now != refused_ && now != seen_) {
    woken_ = true;
    wake_.notify_one();
  }
  return gazetteer_;
}

std::chrono::nanoseconds GazetteerSource::QuietWait(const FileSignature& file) {
  using std::chrono::nanoseconds;
  const auto steadyNow = std::chrono::steady_clock::now();
  if (file != seen_) {
    seen_ = file;
    seenSince_ = steadyNow;
  }
  const nanoseconds quiet = options_.quietPeriod;
  // Unchanged since it was first seen a quiet period ago (a time stamp in the future included).
  const nanoseconds seenFor = steadyNow - seenSince_;
  if (seenFor >= quiet) return nanoseconds(0);
  // Or its time stamp says it has not been written for a quiet period.
  const auto wallNow =
      std::chrono::duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  const nanoseconds age = wallNow - nanoseconds(file.modifiedNs);
  if (age >= quiet) return nanoseconds(0);
  nanoseconds wait = quiet - seenFor;
  if (age >= nanoseconds(0) && quiet - age < wait) wait = quiet - age;
  return wait;
}

void GazetteerSource::Take(std::shared_ptr<const Gazetteer> gazetteer, const FileSignature& file) {
  std::shared_ptr<const Gazetteer> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(gazetteer_, std::move(gazetteer));
    taken_ = file;
    firstDone_ = true;
  }
  settled_.notify_all();
  // The old gazetteer is freed here, once the queries that still hold it are done (they take
  // microseconds): a query never pays for freeing it, and its memory goes back to the system
  // at once instead of staying in the allocator's free lists until the next rebuild.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (old.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  old.reset();
  ::malloc_trim(0);
  std::lock_guard lock(mutex_);
  ++builds_;  // counted once the gazetteer before is gone
}

void GazetteerSource::BuildLoop() {
  // The file is looked at every kIdleLook even when no query asks, so a replaced file is taken
  // soon after it is written while nobody geocodes.
  constexpr std::chrono::seconds kIdleLook{1};
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const FileSignature file = Probe();
    if ((builds_ > 0 && file == taken_) || (file.exists && file == refused_)) {
      wake_.wait_for(lock, kIdleLook, [this] { return stop_ || woken_; });
      woken_ = false;
      continue;
    }
    if (!file.exists) {
      lock.unlock();
      Take(std::make_shared<const Gazetteer>(), file);
      lock.lock();
      continue;
    }
    if (const auto wait = QuietWait(file); wait.count() > 0) {
      ++refusals_;
      wake_.wait_for(lock, wait, [this] { return stop_ || woken_; });
      woken_ = false;
      continue;
    }
    lock.unlock();
    std::optional<Gazetteer> built =
        options_.build ? options_.build(path_) : BuildGazetteerFromDatabase(path_);
    const bool unchanged = Probe() == file;
    if (built && unchanged) {
      Take(std::make_shared<const Gazetteer>(std::move(*built)), file);
      lock.lock();
      continue;
    }
    built.reset();
    ::malloc_trim(0);
    lock.lock();
    ++refusals_;
    // A file that does not walk is not read again until it changes; one that changed while it
    // was read is looked at again once it is quiet.
    if (unchanged) refused_ = file;
    firstDone_ = true;
    settled_.notify_all();
  }
}

bool GazetteerSource::FirstBuildEnded() const {
  std::lock_guard lock(mutex_);
  return firstDone_;
}

std::uint64_t GazetteerSource::buildCount() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

std::uint64_t GazetteerSource::refusedCount() const {
  std::lock_guard lock(mutex_);
  return refusals_;
}

}  // namespace velmara::mapservice
