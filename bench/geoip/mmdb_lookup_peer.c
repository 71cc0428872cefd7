/* The peer of velmara-lookup in its benchmark: what a script writer would write on
 * libmaxminddb instead. Reads one address per line from standard input, looks it up in the
 * MMDB city database named by the argument (mapped into memory) and prints one tab-separated
 * line with the same place fields: address, result, country code, region, city, postal code,
 * latitude and longitude; given a second MMDB (an ASN database, as velmara-lookup --asn reads),
 * also the address's AS number and organisation from it. */
#include <maxminddb.h>
#include <stdio.h>
#include <string.h>

static void text(MMDB_entry_s* entry, const char* key) {
  MMDB_entry_data_s data;
  putchar('\t');
  if (MMDB_get_value(entry, &data, key, NULL) == MMDB_SUCCESS && data.has_data &&
      data.type == MMDB_DATA_TYPE_UTF8_STRING)
    fwrite(data.utf8_string, 1, data.data_size, stdout);
}

static void degrees(MMDB_entry_s* entry, const char* key) {
  MMDB_entry_data_s data;
  double value = 0;
  if (MMDB_get_value(entry, &data, key, NULL) == MMDB_SUCCESS && data.has_data)
    value = data.type == MMDB_DATA_TYPE_FLOAT ? data.float_value : data.double_value;
  printf("\t%.4f", value);
}

/* The AS number and organisation of `line` in the ASN database, two fields (empty for none). */
static void network(MMDB_s* asn, const char* line) {
  int gai = 0, status = 0;
  MMDB_lookup_result_s found = MMDB_lookup_string(asn, line, &gai, &status);
  MMDB_entry_data_s data;
  putchar('\t');
  if (gai == 0 && status == MMDB_SUCCESS && found.found_entry &&
      MMDB_get_value(&found.entry, &data, "autonomous_system_number", NULL) == MMDB_SUCCESS &&
      data.has_data && data.type == MMDB_DATA_TYPE_UINT32)
    printf("%u", data.uint32);
  if (gai == 0 && status == MMDB_SUCCESS && found.found_entry)
    text(&found.entry, "autonomous_system_organization");
  else
    putchar('\t');
}

int main(int argc, char** argv) {
  MMDB_s mmdb, asn;
  if (argc < 2 || argc > 3 || MMDB_open(argv[1], MMDB_MODE_MMAP, &mmdb) != MMDB_SUCCESS ||
      (argc == 3 && MMDB_open(argv[2], MMDB_MODE_MMAP, &asn) != MMDB_SUCCESS)) {
    fprintf(stderr, "usage: mmdb_lookup_peer CITY.mmdb [ASN.mmdb] < addresses\n");
    return 1;
  }
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = 0;
    int gai = 0, status = 0;
    MMDB_lookup_result_s found = MMDB_lookup_string(&mmdb, line, &gai, &status);
    if (gai != 0 || status != MMDB_SUCCESS) {
      printf("%s\tbad-address", line);
      if (argc == 3) network(&asn, line);
      putchar('\n');
      continue;
    }
    if (!found.found_entry) {
      printf("%s\tno-record", line);
      if (argc == 3) network(&asn, line);
      putchar('\n');
      continue;
    }
    printf("%s\tsuccess", line);
    text(&found.entry, "country_code");
    text(&found.entry, "state1");
    text(&found.entry, "city");
    text(&found.entry, "postcode");
    degrees(&found.entry, "latitude");
    degrees(&found.entry, "longitude");
    if (argc == 3) network(&asn, line);
    putchar('\n');
  }
  if (argc == 3) MMDB_close(&asn);
  MMDB_close(&mmdb);
  return 0;
}
