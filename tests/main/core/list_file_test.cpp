// The saved result list read back by real parsers (Python's csv and json modules): every row with
// its texts, hits and network, awkward texts intact, and a failed save that keeps the old file.
#include "main/core/list_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/exception.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_folder.h"

namespace velmara {
namespace {

// What Python's parser makes of a saved file, as compact JSON: the CSV's records as lists of
// texts, or the GeoJSON document itself (keys sorted).
std::string ParsedByPython(const test::TempFolder& folder, const std::string& path, bool csv) {
  const std::string script = folder / "read.py";
  test::WriteFile(script,
                  "import csv, json, sys\n"
                  "with open(sys.argv[2], newline='', encoding='utf-8') as f:\n"
                  "    data = list(csv.reader(f, strict=True)) if sys.argv[1] == 'csv' "
                  "else json.load(f)\n"
                  "print(json.dumps(data, ensure_ascii=False, sort_keys=True, "
                  "separators=(',', ':')))\n");
  const std::string command =
      "python3 '" + script + "' " + (csv ? "csv" : "json") + " '" + path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    out.append(buffer, n);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

const std::vector<ListFileRow> kSavedRows = {
    {"Mountain View, CA, United States",
     {"8.8.8.8", "37.386", "-122.0838", "dns.google"},
     3,
     AsnRecord{15169, "Google LLC"}},
    // Quotes, commas, a line break and a Latin-1 byte in the texts; no network found.
    {"Say \"hi\", M\xfcnchen\nnow", {"2001:db8::1", "+48.1", "11.5", "Unresolved Host"}, 1, {}},
    // A network that names no organisation; a row whose command stopped after its address.
    {"ERROR City not present", {"9.9.9.9"}, 2, AsnRecord{19281, ""}},
};

TEST(ListFile, CsvReadsBackRowForRow) {
  test::TempFolder folder;
  SaveListFile(folder / "list.csv", ListFileFormat::kCsv, kSavedRows);
  EXPECT_EQ(ParsedByPython(folder, folder / "list.csv", true),
            "[[\"place\",\"address\",\"latitude\",\"longitude\",\"host_name\",\"hits\",\"asn\","
            "\"organization\"],"
            "[\"Mountain View, CA, United States\",\"8.8.8.8\",\"37.386\",\"-122.0838\","
            "\"dns.google\",\"3\",\"15169\",\"Google LLC\"],"
            "[\"Say \\\"hi\\\", M\xc3\xbcnchen\\nnow\",\"2001:db8::1\",\"+48.1\",\"11.5\","
            "\"Unresolved Host\",\"1\",\"\",\"\"],"
            "[\"ERROR City not present\",\"9.9.9.9\",\"\",\"\",\"\",\"2\",\"19281\",\"\"]]");
  EXPECT_EQ(ListToCsv({}), "place,address,latitude,longitude,host_name,hits,asn,organization\r\n");
}

TEST(ListFile, GeoJsonReadsBackAsOnePointPerRow) {
  test::TempFolder folder;
  SaveListFile(folder / "list.geojson", ListFileFormat::kGeoJson, kSavedRows);
  EXPECT_EQ(ParsedByPython(folder, folder / "list.geojson", false),
            "{\"features\":["
            "{\"geometry\":{\"coordinates\":[-122.0838,37.386],\"type\":\"Point\"},"
            "\"properties\":{\"address\":\"8.8.8.8\",\"asn\":15169,\"hits\":3,"
            "\"host_name\":\"dns.google\",\"latitude\":\"37.386\",\"longitude\":\"-122.0838\","
            "\"organization\":\"Google LLC\",\"place\":\"Mountain View, CA, United States\"},"
            "\"type\":\"Feature\"},"
            "{\"geometry\":{\"coordinates\":[11.5,48.1],\"type\":\"Point\"},"
            "\"properties\":{\"address\":\"2001:db8::1\",\"asn\":null,"
            "\"hits\":1,\"host_name\":\"Unresolved Host\",\"latitude\":\"+48.1\","
            "\"longitude\":\"11.5\",\"organization\":null,"
            "\"place\":\"Say \\\"hi\\\", M\xc3\xbcnchen\\nnow\"},\"type\":\"Feature\"},"
            "{\"geometry\":null,\"properties\":{\"address\":\"9.9.9.9\",\"asn\":19281,"
            "\"hits\":2,\"host_name\":null,\"latitude\":null,\"longitude\":null,"
            "\"organization\":\"\",\"place\":\"ERROR City not present\"},\"type\":\"Feature\"}"
            "],\"type\":\"FeatureCollection\"}");
  SaveListFile(folder / "none.json", ListFileFormat::kGeoJson, {});
  EXPECT_EQ(ParsedByPython(folder, folder / "none.json", false),
            "{\"features\":[],\"type\":\"FeatureCollection\"}");
}

TEST(ListFile, FormatFollowsTheExtension) {
  const struct {
    const char* name;
    std::optional<ListFileFormat> format;
  } cases[] = {{"list.csv", ListFileFormat::kCsv},
               {"/tmp/a.b/LIST.CSV", ListFileFormat::kCsv},
               {"map.geojson", ListFileFormat::kGeoJson},
               {"map.Json", ListFileFormat::kGeoJson},
               {"list.txt", std::nullopt},
               {"list", std::nullopt},
               {"/tmp/a.csv/list", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(FormatOfFileName(c.name), c.format) << c.name;
}

// A save that fails part way (a full disk) raises and leaves the old file as it was.
TEST(ListFile, AFailedSaveKeepsTheOldFile) {
  test::TempFolder folder;
  test::WriteFile(folder / "list.csv", "old list\n");
  std::vector<ListFileRow> many(200, kSavedRows[0]);
  {
    test::SmallFileSizeLimit limit;
    EXPECT_THROW(SaveListFile(folder / "list.csv", ListFileFormat::kCsv, many), FileError);
  }
  EXPECT_EQ(test::ReadFile(folder / "list.csv"), "old list\n");
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"list.csv"});
}

}  // namespace
}  // namespace velmara
