// The real DB-IP City Lite data, converted once into the build folder: for 10,000 random
// addresses velmara-lookup must answer from the converted file what libmaxminddb answers from
// the source, and the IPv6 edition the same for 10,000 IPv6 addresses. Prints how many
// coordinates the one-coordinate-per-place rule moved, and how far.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "geoip/city_database.h"
#include "geoip/country_table.h"
#include "tests/mkdb/ipv6_city_walk.h"
#include "tools/mkdb/city_db_converter.h"

namespace velmara::mkdb {
namespace {

namespace fs = std::filesystem;

// Sample count for both tests; each test also requires that more than half of its samples have a
// record in the source.
constexpr int kSamples = 10000;

// What the source database holds for one address; found stays false when the lookup fails or finds
// no entry, and a missing key leaves its text empty or its number 0.
struct Source {
  bool found = false;
  std::string code, region, city, postal;
  double latitude = 0, longitude = 0;
};

// Returns an empty string when the key is absent, the lookup errs or the value is not a UTF-8
// string; the length comes from data_size because libmaxminddb's utf8_string is not
// NUL-terminated.
std::string Text(MMDB_entry_s& entry, const char* key) {
  MMDB_entry_data_s data{};
  if (MMDB_get_value(&entry, &data, key, nullptr) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UTF8_STRING) {
    return {};
  }
  return std::string(data.utf8_string, data.data_size);
}

// Missing keys read as 0; a FLOAT value is widened, otherwise double_value is taken.
double Number(MMDB_entry_s& entry, const char* key) {
  MMDB_entry_data_s data{};
  if (MMDB_get_value(&entry, &data, key, nullptr) != MMDB_SUCCESS || !data.has_data) return 0;
  return data.type == MMDB_DATA_TYPE_FLOAT ? data.float_value : data.double_value;
}

// Reads the flat DB-IP Lite keys from the entry; any error or missing entry yields the default
// Source with found false.
Source SourceOf(int error, MMDB_lookup_result_s result) {
  Source source;
  if (error != MMDB_SUCCESS || !result.found_entry) return source;
  source.found = true;
  source.code = Text(result.entry, "country_code");
  source.region = Text(result.entry, "state1");
  source.city = Text(result.entry, "city");
  source.postal = Text(result.entry, "postcode");
  source.latitude = Number(result.entry, "latitude");
  source.longitude = Number(result.entry, "longitude");
  return source;
}

Source LookupSource(MMDB_s& mmdb, std::uint32_t address) {
  sockaddr_in socket{};
  socket.sin_family = AF_INET;
  socket.sin_addr.s_addr = htonl(address);
  int error = 0;
  MMDB_lookup_result_s result =
      MMDB_lookup_sockaddr(&mmdb, reinterpret_cast<const sockaddr*>(&socket), &error);
  return SourceOf(error, result);
}

using Address6 = std::array<unsigned char, 16>;

// The 16 bytes are already in network order and are copied unchanged.
Source LookupSource6(MMDB_s& mmdb, const Address6& address) {
  sockaddr_in6 socket{};
  socket.sin6_family = AF_INET6;
  std::memcpy(&socket.sin6_addr, address.data(), 16);
  int error = 0;
  MMDB_lookup_result_s result =
      MMDB_lookup_sockaddr(&mmdb, reinterpret_cast<const sockaddr*>(&socket), &error);
  return SourceOf(error, result);
}

// An address inside a network of the source, found by a random walk down its tree (each branch
// that leads somewhere equally likely), the bits below the network random.
Address6 AddressInSomeNetwork(MMDB_s& mmdb, std::mt19937& random) {
  Address6 address{};
  std::uint32_t node = 0;
  int bit = 0;
  // Walks from node 0, one address bit per level; bit is the depth reached and stays valid after
  // the loop.
  for (; bit < 128; ++bit) {
    MMDB_search_node_s search{};
    // A node that cannot be read ends the walk; the remaining bits are filled at random below.
    if (MMDB_read_node(&mmdb, node, &search) != MMDB_SUCCESS) break;
    const bool left = search.left_record_type != MMDB_RECORD_TYPE_EMPTY;
    const bool right = search.right_record_type != MMDB_RECORD_TYPE_EMPTY;
    // A node with both branches empty is a dead end, so the address may fall outside every
    // network.
    if (!left && !right) break;
    // Picks at random only when both branches lead somewhere; otherwise takes the one that does.
    const int one = left && right ? static_cast<int>(random() & 1) : right ? 1 : 0;
    if (one)
      address[static_cast<std::size_t>(bit / 8)] |= static_cast<unsigned char>(0x80 >> (bit % 8));
    const auto type = one ? search.right_record_type : search.left_record_type;
    // A data record ends the network at this depth; bit is advanced here because the break skips
    // the loop's own increment.
    if (type != MMDB_RECORD_TYPE_SEARCH_NODE) {
      ++bit;
      break;
    }
    node = static_cast<std::uint32_t>(one ? search.right_record : search.left_record);
  }
  // Fills the bits below the network prefix at random; for a prefix of 48 bits, bits 48 to 127 are
  // random.
  for (; bit < 128; ++bit) {
    if (random() & 1) {
      address[static_cast<std::size_t>(bit / 8)] |= static_cast<unsigned char>(0x80 >> (bit % 8));
    }
  }
  return address;
}

// getline drops a trailing empty field, so "a\tb\t" first gives {"a","b"} and the extra push makes
// three fields; an empty line gives none.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

// Rounds to 1/10000 degree: 52.520008 becomes 525200.08, llround gives 525200, and the result is
// 52.52.
double Rounded(double degrees) {
  return static_cast<double>(std::llround(degrees * 10000)) / 10000;
}

// Haversine distance on a sphere of radius 6371 km; min keeps sqrt(a) within asin's domain when
// rounding pushes it above 1.
double KilometresBetween(double lat1, double lng1, double lat2, double lng2) {
  constexpr double kRadians = M_PI / 180;
  double dLat = (lat2 - lat1) * kRadians, dLng = (lng2 - lng1) * kRadians;
  double a = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(lat1 * kRadians) *
                                                           std::cos(lat2 * kRadians) *
                                                           std::sin(dLng / 2) * std::sin(dLng / 2);
  return 2 * 6371.0 * std::asin(std::min(1.0, std::sqrt(a)));
}

// An empty part is a prefix of anything; a part longer than whole compares unequal and gives
// false.
bool IsPrefix(const std::string& part, const std::string& whole) {
  return whole.compare(0, part.size(), part) == 0;
}

TEST(MkdbRealData, LookupAnswersWhatTheSourceHolds) {
  const std::string source = VELMARA_DBIP_MMDB;
  if (!fs::exists(source)) GTEST_SKIP() << source << " is not installed (scripts/setup)";
  const fs::path folder = fs::path(VELMARA_TEST_OUTPUT) / "real-data";
  fs::create_directories(folder);

  // collectPlaces fills summary.coordinatesPerPlace, which the checks below rely on.
  Options options{
      .mmdbPath = source, .outPath = (folder / "GeoLiteCity.dat").string(), .collectPlaces = true};
  const Summary summary = Convert(options);
  std::printf("%s", SummaryText(options, summary).c_str());

  // Random addresses over the whole IPv4 space, the same every run.
  std::mt19937 random(20240607);
  std::vector<std::uint32_t> addresses(kSamples);
  {
    std::ofstream list(folder / "addresses.txt");
    for (auto& address : addresses) {
      do address = static_cast<std::uint32_t>(random());
      while (address == 0 || address == 0xFFFFFFFFu);
      list << (address >> 24) << '.' << ((address >> 16) & 255) << '.' << ((address >> 8) & 255)
           << '.' << (address & 255) << '\n';
    }
  }
  // velmara-lookup reads the address list on stdin and writes one answer line per address; a
  // non-zero exit fails the test.
  const std::string command = std::string(VELMARA_LOOKUP) + " --db '" + options.outPath + "' <'" +
                              (folder / "addresses.txt").string() + "' >'" +
                              (folder / "answers.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream answers(folder / "answers.txt");

  MMDB_s mmdb;
  ASSERT_EQ(MMDB_open(source.c_str(), MMDB_MODE_MMAP, &mmdb), MMDB_SUCCESS);
  int withRecord = 0, shortened = 0, multiCoordinate = 0, moved = 0;
  double farthest = 0;
  std::string farthestPlace;
  std::vector<std::string> problems;
  for (std::uint32_t address : addresses) {
    std::string line;
    // Answers are matched to addresses by line order.
    ASSERT_TRUE(std::getline(answers, line)) << "velmara-lookup answered fewer lines";
    const std::vector<std::string> fields = Split(line);
    const Source want = LookupSource(mmdb, address);
    auto problem = [&](const std::string& what) {
      problems.push_back(what + " | lookup: " + line + " | source: " + want.code + ", " +
                         want.region + ", " + want.city + ", " + std::to_string(want.latitude) +
                         ", " + std::to_string(want.longitude));
    };
    if (!want.found) {
      if (fields.size() < 2 || fields[1] != "no-record") problem("a record where none is");
      continue;
    }
    ++withRecord;
    // A found record must answer with 11 tab-separated fields: country code in field 2, region in
    // 4, city in 5, postal code in 6, latitude in 7 and longitude in 8.
    if (fields.size() != 11 || fields[1] != "success") {
      problem("no record");
      continue;
    }
    // Codes missing from kCountryCodes must come back as "--".
    const bool known =
        std::find(kCountryCodes.begin(), kCountryCodes.end(), want.code) != kCountryCodes.end();
    if (fields[2] != (known ? want.code : "--")) problem("country code");
    // When region, city and postal code fit the budget (37 bytes for US, 40 otherwise), the texts
    // must match exactly; a 20-byte region, 15-byte city and 8-byte postcode total 43 and take the
    // shortened branch.
    const std::size_t budget = want.code == "US" ? 37 : 40;
    if (want.region.size() + want.city.size() + want.postal.size() <= budget) {
      if (fields[4] != want.region || fields[5] != want.city) problem("region or city");
    } else {
      // Shortened to fit the reader's 50-byte record window: what is left is the start of each.
      ++shortened;
      if (!IsPrefix(fields[4], want.region) || !IsPrefix(fields[5], want.city) ||
          fields[4].size() + fields[5].size() + fields[6].size() > budget) {
        problem("shortened region or city");
      }
    }
    // same allows half a rounding step around the rounded source coordinate.
    const double latitude = std::stod(fields[7]), longitude = std::stod(fields[8]);
    const bool same = std::abs(latitude - Rounded(want.latitude)) < 0.00005 &&
                      std::abs(longitude - Rounded(want.longitude)) < 0.00005;
    // The key is built from the lookup's own, possibly shortened texts, matching what the
    // converter counted.
    const auto place =
        summary.coordinatesPerPlace.find(PlaceKey(fields[2], fields[4], fields[5], fields[6]));
    if (place == summary.coordinatesPerPlace.end()) {
      problem("place unknown to the converter");
    } else if (place->second == 1 || !summary.onePerPlace) {
      if (!same) problem("coordinates of a place with one coordinate");
    } else {
      // Places with several coordinates may move; these are only counted and the largest distance
      // kept, never reported as problems.
      ++multiCoordinate;
      if (!same) {
        ++moved;
        double km = KilometresBetween(latitude, longitude, want.latitude, want.longitude);
        if (km > farthest) {
          farthest = km;
          farthestPlace = fields[5] + ", " + fields[4] + ", " + fields[2];
        }
      }
    }
  }
  MMDB_close(&mmdb);

  std::printf(
      "%d random addresses, %d with a record; texts shortened to fit: %d (%.2f%%)\n"
      "coordinates moved by one coordinate per place: %d of %d (%.2f%%; %d at places with "
      "several coordinates); largest distance %.1f km (%s)\n",
      kSamples, withRecord, shortened, 100.0 * shortened / std::max(1, withRecord), moved,
      withRecord, 100.0 * moved / std::max(1, withRecord), multiCoordinate, farthest,
      farthestPlace.c_str());
  EXPECT_GT(withRecord, kSamples / 2);
  // The streamed message, and so problems[0], is evaluated only when the expectation fails, that
  // is when problems is not empty.
  EXPECT_TRUE(problems.empty()) << problems.size() << " differences, the first: " << problems[0];
  // Prints at most the first 20 problems.
  for (std::size_t i = 0; i < std::min<std::size_t>(problems.size(), 20); ++i) {
    std::printf("%s\n", problems[i].c_str());
  }
}

TEST(MkdbRealData, Ipv6EditionAnswersWhatTheSourceHolds) {
  const std::string source = VELMARA_DBIP_MMDB6;
  if (!fs::exists(source)) GTEST_SKIP() << source << " is not installed (scripts/setup)";
  const fs::path folder = fs::path(VELMARA_TEST_OUTPUT) / "real-data";
  fs::create_directories(folder);

  Options options{.mmdbPath = source,
                  .outPath = (folder / kDatabaseV6FileName).string(),
                  .ipv6 = true,
                  .collectPlaces = true};
  const Summary summary = Convert(options);
  std::printf("%s", SummaryText(options, summary).c_str());
  // Reads the written file with the test's own walk, independent of CityDatabase.
  const test::Ipv6CityFile file(options.outPath);
  ASSERT_EQ(file.edition(), kCityEditionV6);
  CityDatabase reader(options.outPath);

  MMDB_s mmdb;
  ASSERT_EQ(MMDB_open(source.c_str(), MMDB_MODE_MMAP, &mmdb), MMDB_SUCCESS);
  // Half of the addresses inside the source's networks, half anywhere in 2000::/3 (the global
  // unicast space), the same every run.
  std::mt19937 random(20261215);
  int withRecord = 0, shortened = 0, moved = 0, within50 = 0;
  double farthest = 0;
  std::vector<std::string> problems;
  for (int sample = 0; sample < kSamples; ++sample) {
    Address6 address{};
    // Even samples lie inside source networks, odd samples are random global unicast addresses.
    if (sample % 2 == 0) {
      address = AddressInSomeNetwork(mmdb, random);
    } else {
      for (auto& byte : address) byte = static_cast<unsigned char>(random());
      // Keeps the low five bits and sets the top three to 001: 0xC7 becomes 0x27, inside 2000::/3.
      address[0] = static_cast<unsigned char>(0x20 | (address[0] & 0x1F));
    }
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
    const Source want = LookupSource6(mmdb, address);
    const auto found = file.Find(address.data());
    // The reader answers as the test's own walk does.
    CityRecord read;
    const LookupResult result = reader.FindCityByAddress6(address, read);
    // Flags a disagreement when only one side finds a record, or when city, region, country code
    // or coordinates differ.
    if ((result == LookupResult::kSuccess) != found.has_value() ||
        (found && (read.city != found->city || read.region != found->region ||
                   read.countryCode != found->countryCode || read.latitude != found->latitude ||
                   read.longitude != found->longitude))) {
      problems.push_back(std::string(text) + ": the reader and the walk differ");
    }
    auto problem = [&](const std::string& what) {
      problems.push_back(std::string(text) + ": " + what + " | source: " + want.code + ", " +
                         want.region + ", " + want.city);
    };
    if (!want.found) {
      if (found) problem("a record where none is");
      continue;
    }
    ++withRecord;
    if (!found) {
      problem("no record");
      continue;
    }
    const bool known =
        std::find(kCountryCodes.begin(), kCountryCodes.end(), want.code) != kCountryCodes.end();
    if (found->countryCode != (known ? want.code : "--")) problem("country code");
    // Same budget as the IPv4 test; a shortened text must still be a prefix of the source text.
    const std::size_t budget = want.code == "US" ? 37 : 40;
    if (want.region.size() + want.city.size() + want.postal.size() <= budget) {
      if (found->region != want.region || found->city != want.city) problem("region or city");
    } else {
      ++shortened;
      if (!IsPrefix(found->region, want.region) || !IsPrefix(found->city, want.city)) {
        problem("shortened region or city");
      }
    }
    // Measured against the unrounded source coordinates, so a single-coordinate place differs only
    // by rounding.
    const double km =
        KilometresBetween(found->latitude, found->longitude, want.latitude, want.longitude);
    const auto place = summary.coordinatesPerPlace.find(
        PlaceKey(found->countryCode, found->region, found->city, found->postalCode));
    if (place == summary.coordinatesPerPlace.end()) {
      problem("place unknown to the converter");
    } else if (place->second == 1 || !summary.onePerPlace) {
      // Only the rounding to 1/10000 degree: centimetres.
      if (km > 0.1) problem("coordinates of a place with one coordinate");
    } else if (km > 0.1) {
      ++moved;
    }
    // Counts every address that has a record, whether or not the converter knows its place.
    if (km <= 50) ++within50;
    farthest = std::max(farthest, km);
  }
  MMDB_close(&mmdb);

  std::printf(
      "%d random IPv6 addresses, %d with a record; texts shortened to fit: %d (%.2f%%)\n"
      "coordinates moved by one coordinate per place: %d (%.2f%%); within 50 km: %.2f%%; "
      "largest distance %.1f km\n",
      kSamples, withRecord, shortened, 100.0 * shortened / std::max(1, withRecord), moved,
      100.0 * moved / std::max(1, withRecord), 100.0 * within50 / std::max(1, withRecord),
      farthest);
  EXPECT_GT(withRecord, kSamples / 2);
  // One coordinate per place moves some addresses; most stay within 50 km of the source's.
  EXPECT_GE(within50, withRecord * 9 / 10);
  // As in the IPv4 test, problems[0] is read only when the list is not empty.
  EXPECT_TRUE(problems.empty()) << problems.size() << " differences, the first: " << problems[0];
  for (std::size_t i = 0; i < std::min<std::size_t>(problems.size(), 20); ++i) {
    std::printf("%s\n", problems[i].c_str());
  }
}

}  // namespace
}  // namespace velmara::mkdb
