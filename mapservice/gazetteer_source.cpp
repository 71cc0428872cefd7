#include "mapservice/gazetteer_source.h"

#include <sys/stat.h>

#include <utility>

#include "geoip/record_walk.h"

namespace velmara::mapservice {

Gazetteer BuildGazetteerFromDatabase(const std::string& path) {
  GazetteerBuilder builder;
  try {
    WalkCityRecords(path, [&](const CityRecord& city, std::uint64_t addresses) {
      builder.Add(city.City, city.Region, city.CountryName, city.Latitude, city.Longitude,
                  addresses);
    });
  } catch (...) {
    // No database (yet): the geocoder knows no place until one arrives.
    return Gazetteer();
  }
  return std::move(builder).Build();
}

GazetteerSource::GazetteerSource(std::string databasePath)
    : path_(std::move(databasePath)), gazetteer_(std::make_shared<const Gazetteer>()) {}

GazetteerSource::~GazetteerSource() {
  if (background_.joinable()) background_.join();
}

void GazetteerSource::BuildInBackground() {
  if (background_.joinable()) return;
  background_ = std::thread([this] { Current(); });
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
  std::lock_guard lock(mutex_);
  const FileSignature now = Probe();
  if (built_ && now == signature_) return gazetteer_;
  // The signature taken before the build: a file replaced during the build differs from it,
  // so the next lookup builds again.
  signature_ = now;
  built_ = true;
  ++builds_;
  // Lookups under way keep the old gazetteer alive as long as they need it; this one lets go
  // of it first, so two full gazetteers are rarely held at once.
  gazetteer_.reset();
  gazetteer_ = now.exists ? std::make_shared<const Gazetteer>(BuildGazetteerFromDatabase(path_))
                          : std::make_shared<const Gazetteer>();
  return gazetteer_;
}

std::uint64_t GazetteerSource::buildCount() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

}  // namespace velmara::mapservice
