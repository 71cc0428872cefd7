/*
 * Checks the country table that geoip records index by a single byte: kCountryCodes and
 * kCountryNames are parallel arrays of kCountryCount entries, and entry i of each must describe
 * the same place. One test spot-checks chosen indexes and another pins every entry against a
 * hand-written copy. A third checks shape rules over the whole table: two-character distinct codes
 * and short printable-ASCII names. The last checks that codes 3 to 243 rise alphabetically, apart
 * from three late entries. All four read only the two arrays and the count, so they need no file
 * and may run in any order.
 */
#include "geoip/country_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <set>
#include <string>

namespace velmara {
namespace {

// Spot-checks the indexes where a misplacement would show first. These are the three
// pseudo-entries 0 to 2, the first real country at 3, and GB and US. They also cover the
// out-of-order entries 216, 239 and 242, the non-country codes 244 to 246 and the last entry, 252.
// Each case reads both arrays at the same index, so a shift in only one array fails as well.
TEST(CountryTable, EntriesAtTheIndexesRecordsUse) {
  // One expected pair per index, held as string_view so that the comparison below is by content,
  // not by pointer identity.
  struct Case {
    std::size_t index;
    // Code and name are kept apart so that a failure says which array disagrees.
    std::string_view code, name;
  };
  // Indexes are listed in rising order, but each case is independent; adding one needs no other
  // change.
  const Case cases[] = {
      {0, "--", "N/A"},
      {1, "AP", "Asia/Pacific Region"},
      {2, "EU", "Europe"},
      {3, "AD", "Andorra"},
      {77, "GB", "United Kingdom"},
      {216, "TL", "Timor-Leste"},
      {225, "US", "United States"},
      {239, "RS", "Serbia"},
      {242, "ME", "Montenegro"},
      {243, "ZW", "Zimbabwe"},
      {244, "A1", "Anonymous Proxy"},
      {245, "A2", "Satellite Provider"},
      {246, "O1", "Other"},
      {247, "AX", "Aland Islands"},
      {251, "BL", "Saint Barthelemy"},
      {252, "MF", "Saint Martin"},
  };
  // Checks every case rather than stopping at the first mismatch, so one run shows all displaced
  // entries.
  for (const Case& c : cases) {
    // Tags each failure with the index being checked, since otherwise the messages from different
    // iterations read alike.
    SCOPED_TRACE(c.index);
    // kCountryCodes and kCountryNames are indexed with the same value: the byte taken from a
    // record.
    EXPECT_EQ(kCountryCodes[c.index], c.code);
    // A name mismatch with a matching code means the names array is shifted or edited on its own.
    EXPECT_EQ(kCountryNames[c.index], c.name);
  }
}

// The whole table, entry for entry, written out by hand: the byte stored in a record is the
// index, so a swapped pair, a moved entry or a "corrected" spelling ("Kazakstan",
// "Cote D'Ivoire") would misplace or rename countries in every database.
TEST(CountryTable, EveryEntryInItsPlace) {
  // Only code and name are compared; the index is the position in the expected array.
  struct Entry {
    std::string_view code, name;
  };
  // Entry k of this array is what index k must hold. The trailing numbers are for reading only:
  // inserting a line here without updating them still compares by position.
  const Entry expected[] = {
      {"--", "N/A"},                                           // 0
      {"AP", "Asia/Pacific Region"},                           // 1
      {"EU", "Europe"},                                        // 2
      {"AD", "Andorra"},                                       // 3
      {"AE", "United Arab Emirates"},                          // 4
      {"AF", "Afghanistan"},                                   // 5
      {"AG", "Antigua and Barbuda"},                           // 6
      {"AI", "Anguilla"},                                      // 7
      {"AL", "Albania"},                                       // 8
      {"AM", "Armenia"},                                       // 9
      {"AN", "Netherlands Antilles"},                          // 10
      {"AO", "Angola"},                                        // 11
      {"AQ", "Antarctica"},                                    // 12
      {"AR", "Argentina"},                                     // 13
      {"AS", "American Samoa"},                                // 14
      {"AT", "Austria"},                                       // 15
      {"AU", "Australia"},                                     // 16
      {"AW", "Aruba"},                                         // 17
      {"AZ", "Azerbaijan"},                                    // 18
      {"BA", "Bosnia and Herzegovina"},                        // 19
      {"BB", "Barbados"},                                      // 20
      {"BD", "Bangladesh"},                                    // 21
      {"BE", "Belgium"},                                       // 22
      {"BF", "Burkina Faso"},                                  // 23
      {"BG", "Bulgaria"},                                      // 24
      {"BH", "Bahrain"},                                       // 25
      {"BI", "Burundi"},                                       // 26
      {"BJ", "Benin"},                                         // 27
      {"BM", "Bermuda"},                                       // 28
      {"BN", "Brunei Darussalam"},                             // 29
      {"BO", "Bolivia"},                                       // 30
      {"BR", "Brazil"},                                        // 31
      {"BS", "Bahamas"},                                       // 32
      {"BT", "Bhutan"},                                        // 33
      {"BV", "Bouvet Island"},                                 // 34
      {"BW", "Botswana"},                                      // 35
      {"BY", "Belarus"},                                       // 36
      {"BZ", "Belize"},                                        // 37
      {"CA", "Canada"},                                        // 38
      {"CC", "Cocos (Keeling) Islands"},                       // 39
      {"CD", "Congo, The Democratic Republic of the"},         // 40
      {"CF", "Central African Republic"},                      // 41
      {"CG", "Congo"},                                         // 42
      {"CH", "Switzerland"},                                   // 43
      {"CI", "Cote D'Ivoire"},                                 // 44
      {"CK", "Cook Islands"},                                  // 45
      {"CL", "Chile"},                                         // 46
      {"CM", "Cameroon"},                                      // 47
      {"CN", "China"},                                         // 48
      {"CO", "Colombia"},                                      // 49
      {"CR", "Costa Rica"},                                    // 50
      {"CU", "Cuba"},                                          // 51
      {"CV", "Cape Verde"},                                    // 52
      {"CX", "Christmas Island"},                              // 53
      {"CY", "Cyprus"},                                        // 54
      {"CZ", "Czech Republic"},                                // 55
      {"DE", "Germany"},                                       // 56
      {"DJ", "Djibouti"},                                      // 57
      {"DK", "Denmark"},                                       // 58
      {"DM", "Dominica"},                                      // 59
      {"DO", "Dominican Republic"},                            // 60
      {"DZ", "Algeria"},                                       // 61
      {"EC", "Ecuador"},                                       // 62
      {"EE", "Estonia"},                                       // 63
      {"EG", "Egypt"},                                         // 64
      {"EH", "Western Sahara"},                                // 65
      {"ER", "Eritrea"},                                       // 66
      {"ES", "Spain"},                                         // 67
      {"ET", "Ethiopia"},                                      // 68
      {"FI", "Finland"},                                       // 69
      {"FJ", "Fiji"},                                          // 70
      {"FK", "Falkland Islands (Malvinas)"},                   // 71
      {"FM", "Micronesia, Federated States of"},               // 72
      {"FO", "Faroe Islands"},                                 // 73
      {"FR", "France"},                                        // 74
      {"FX", "France, Metropolitan"},                          // 75
      {"GA", "Gabon"},                                         // 76
      {"GB", "United Kingdom"},                                // 77
      {"GD", "Grenada"},                                       // 78
      {"GE", "Georgia"},                                       // 79
      {"GF", "French Guiana"},                                 // 80
      {"GH", "Ghana"},                                         // 81
      {"GI", "Gibraltar"},                                     // 82
      {"GL", "Greenland"},                                     // 83
      {"GM", "Gambia"},                                        // 84
      {"GN", "Guinea"},                                        // 85
      {"GP", "Guadeloupe"},                                    // 86
      {"GQ", "Equatorial Guinea"},                             // 87
      {"GR", "Greece"},                                        // 88
      {"GS", "South Georgia and the South Sandwich Islands"},  // 89
      {"GT", "Guatemala"},                                     // 90
      {"GU", "Guam"},                                          // 91
      {"GW", "Guinea-Bissau"},                                 // 92
      {"GY", "Guyana"},                                        // 93
      {"HK", "Hong Kong"},                                     // 94
      {"HM", "Heard Island and McDonald Islands"},             // 95
      {"HN", "Honduras"},                                      // 96
      {"HR", "Croatia"},                                       // 97
      {"HT", "Haiti"},                                         // 98
      {"HU", "Hungary"},                                       // 99
      {"ID", "Indonesia"},                                     // 100
      {"IE", "Ireland"},                                       // 101
      {"IL", "Israel"},                                        // 102
      {"IN", "India"},                                         // 103
      {"IO", "British Indian Ocean Territory"},                // 104
      {"IQ", "Iraq"},                                          // 105
      {"IR", "Iran, Islamic Republic of"},                     // 106
      {"IS", "Iceland"},                                       // 107
      {"IT", "Italy"},                                         // 108
      {"JM", "Jamaica"},                                       // 109
      {"JO", "Jordan"},                                        // 110
      {"JP", "Japan"},                                         // 111
      {"KE", "Kenya"},                                         // 112
      {"KG", "Kyrgyzstan"},                                    // 113
      {"KH", "Cambodia"},                                      // 114
      {"KI", "Kiribati"},                                      // 115
      {"KM", "Comoros"},                                       // 116
      {"KN", "Saint Kitts and Nevis"},                         // 117
      {"KP", "Korea, Democratic People's Republic of"},        // 118
      {"KR", "Korea, Republic of"},                            // 119
      {"KW", "Kuwait"},                                        // 120
      {"KY", "Cayman Islands"},                                // 121
      {"KZ", "Kazakstan"},                                     // 122
      {"LA", "Lao People's Democratic Republic"},              // 123
      {"LB", "Lebanon"},                                       // 124
      {"LC", "Saint Lucia"},                                   // 125
      {"LI", "Liechtenstein"},                                 // 126
      {"LK", "Sri Lanka"},                                     // 127
      {"LR", "Liberia"},                                       // 128
      {"LS", "Lesotho"},                                       // 129
      {"LT", "Lithuania"},                                     // 130
      {"LU", "Luxembourg"},                                    // 131
      {"LV", "Latvia"},                                        // 132
      {"LY", "Libyan Arab Jamahiriya"},                        // 133
      {"MA", "Morocco"},                                       // 134
      {"MC", "Monaco"},                                        // 135
      {"MD", "Moldova, Republic of"},                          // 136
      {"MG", "Madagascar"},                                    // 137
      {"MH", "Marshall Islands"},                              // 138
      {"MK", "Macedonia, the Former Yugoslav Republic of"},    // 139
      {"ML", "Mali"},                                          // 140
      {"MM", "Myanmar"},                                       // 141
      {"MN", "Mongolia"},                                      // 142
      {"MO", "Macao"},                                         // 143
      {"MP", "Northern Mariana Islands"},                      // 144
      {"MQ", "Martinique"},                                    // 145
      {"MR", "Mauritania"},                                    // 146
      {"MS", "Montserrat"},                                    // 147
      {"MT", "Malta"},                                         // 148
      {"MU", "Mauritius"},                                     // 149
      {"MV", "Maldives"},                                      // 150
      {"MW", "Malawi"},                                        // 151
      {"MX", "Mexico"},                                        // 152
      {"MY", "Malaysia"},                                      // 153
      {"MZ", "Mozambique"},                                    // 154
      {"NA", "Namibia"},                                       // 155
      {"NC", "New Caledonia"},                                 // 156
      {"NE", "Niger"},                                         // 157
      {"NF", "Norfolk Island"},                                // 158
      {"NG", "Nigeria"},                                       // 159
      {"NI", "Nicaragua"},                                     // 160
      {"NL", "Netherlands"},                                   // 161
      {"NO", "Norway"},                                        // 162
      {"NP", "Nepal"},                                         // 163
      {"NR", "Nauru"},                                         // 164
      {"NU", "Niue"},                                          // 165
      {"NZ", "New Zealand"},                                   // 166
      {"OM", "Oman"},                                          // 167
      {"PA", "Panama"},                                        // 168
      {"PE", "Peru"},                                          // 169
      {"PF", "French Polynesia"},                              // 170
      {"PG", "Papua New Guinea"},                              // 171
      {"PH", "Philippines"},                                   // 172
      {"PK", "Pakistan"},                                      // 173
      {"PL", "Poland"},                                        // 174
      {"PM", "Saint Pierre and Miquelon"},                     // 175
      {"PN", "Pitcairn"},                                      // 176
      {"PR", "Puerto Rico"},                                   // 177
      {"PS", "Palestinian Territory, Occupied"},               // 178
      {"PT", "Portugal"},                                      // 179
      {"PW", "Palau"},                                         // 180
      {"PY", "Paraguay"},                                      // 181
      {"QA", "Qatar"},                                         // 182
      {"RE", "Reunion"},                                       // 183
      {"RO", "Romania"},                                       // 184
      {"RU", "Russian Federation"},                            // 185
      {"RW", "Rwanda"},                                        // 186
      {"SA", "Saudi Arabia"},                                  // 187
      {"SB", "Solomon Islands"},                               // 188
      {"SC", "Seychelles"},                                    // 189
      {"SD", "Sudan"},                                         // 190
      {"SE", "Sweden"},                                        // 191
      {"SG", "Singapore"},                                     // 192
      {"SH", "Saint Helena"},                                  // 193
      {"SI", "Slovenia"},                                      // 194
      {"SJ", "Svalbard and Jan Mayen"},                        // 195
      {"SK", "Slovakia"},                                      // 196
      {"SL", "Sierra Leone"},                                  // 197
      {"SM", "San Marino"},                                    // 198
      {"SN", "Senegal"},                                       // 199
      {"SO", "Somalia"},                                       // 200
      {"SR", "Suriname"},                                      // 201
      {"ST", "Sao Tome and Principe"},                         // 202
      {"SV", "El Salvador"},                                   // 203
      {"SY", "Syrian Arab Republic"},                          // 204
      {"SZ", "Swaziland"},                                     // 205
      {"TC", "Turks and Caicos Islands"},                      // 206
      {"TD", "Chad"},                                          // 207
      {"TF", "French Southern Territories"},                   // 208
      {"TG", "Togo"},                                          // 209
      {"TH", "Thailand"},                                      // 210
      {"TJ", "Tajikistan"},                                    // 211
      {"TK", "Tokelau"},                                       // 212
      {"TM", "Turkmenistan"},                                  // 213
      {"TN", "Tunisia"},                                       // 214
      {"TO", "Tonga"},                                         // 215
      {"TL", "Timor-Leste"},                                   // 216
      {"TR", "Turkey"},                                        // 217
      {"TT", "Trinidad and Tobago"},                           // 218
      {"TV", "Tuvalu"},                                        // 219
      {"TW", "Taiwan"},                                        // 220
      {"TZ", "Tanzania, United Republic of"},                  // 221
      {"UA", "Ukraine"},                                       // 222
      {"UG", "Uganda"},                                        // 223
      {"UM", "United States Minor Outlying Islands"},          // 224
      {"US", "United States"},                                 // 225
      {"UY", "Uruguay"},                                       // 226
      {"UZ", "Uzbekistan"},                                    // 227
      {"VA", "Holy See (Vatican City State)"},                 // 228
      {"VC", "Saint Vincent and the Grenadines"},              // 229
      {"VE", "Venezuela"},                                     // 230
      {"VG", "Virgin Islands, British"},                       // 231
      {"VI", "Virgin Islands, U.S."},                          // 232
      {"VN", "Vietnam"},                                       // 233
      {"VU", "Vanuatu"},                                       // 234
      {"WF", "Wallis and Futuna"},                             // 235
      {"WS", "Samoa"},                                         // 236
      {"YE", "Yemen"},                                         // 237
      {"YT", "Mayotte"},                                       // 238
      {"RS", "Serbia"},                                        // 239
      {"ZA", "South Africa"},                                  // 240
      {"ZM", "Zambia"},                                        // 241
      {"ME", "Montenegro"},                                    // 242
      {"ZW", "Zimbabwe"},                                      // 243
      {"A1", "Anonymous Proxy"},                               // 244
      {"A2", "Satellite Provider"},                            // 245
      {"O1", "Other"},                                         // 246
      {"AX", "Aland Islands"},                                 // 247
      {"GG", "Guernsey"},                                      // 248
      {"IM", "Isle of Man"},                                   // 249
      {"JE", "Jersey"},                                        // 250
      {"BL", "Saint Barthelemy"},                              // 251
      {"MF", "Saint Martin"},                                  // 252
  };
  // ASSERT rather than EXPECT: if the lengths differ, the loop would read past the end of one
  // array, so the test stops here. The expected list has 253 entries, 0 to 252.
  ASSERT_EQ(std::size(expected), kCountryCount);
  // Walks the table's own count, which the assertion above has just tied to the hand-written list.
  for (std::size_t i = 0; i < kCountryCount; ++i) {
    SCOPED_TRACE(i);
    // Compared with the same index in both arrays, so a swap between two codes shows up as two
    // failures at two indexes.
    EXPECT_EQ(kCountryCodes[i], expected[i].code);
    EXPECT_EQ(kCountryNames[i], expected[i].name);
  }
}

// Shape rules over every entry, independent of the hand-written list. Each code must be exactly
// two characters and appear only once. Each name must be non-empty, at most 44 characters long and
// made only of printable ASCII.
TEST(CountryTable, CodesAreDistinctTwoCharacterCodesAndNamesPlainAscii) {
  // Codes met so far, as views into the table itself.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kCountryCount; ++i) {
    SCOPED_TRACE(i);
    // Read into string_view so that size() and the set use the code's content.
    const std::string_view code = kCountryCodes[i];
    // ASSERT, because a code of another length ends the whole test at the first bad entry rather
    // than piling up follow-on failures.
    ASSERT_EQ(code.size(), 2u);
    // insert(...).second is false when the code was already present; the message prints the
    // repeated code.
    EXPECT_TRUE(seen.insert(code).second) << code;
    // Names are checked at the same index as their code, so a bad name is reported with its
    // position.
    const std::string_view name = kCountryNames[i];
    // An empty name would leave a blank country column in the tool's output.
    EXPECT_FALSE(name.empty());
    // 44 is the length of the longest name in the table, "South Georgia and the South Sandwich
    // Islands" at index 89. Any longer name means an entry was added or changed.
    EXPECT_LE(name.size(), 44u);
    // Allows bytes 0x20 to 0x7E only. Whether char is signed or not, a byte of 0x80 or above fails
    // one of the two bounds, so names stay unaccented (for example "Cote D'Ivoire", "Aland
    // Islands"). Tabs and line ends fail too.
    for (char c : name) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << name;
  }
}

// The byte in the file is the index, so a single swapped pair would misplace countries: apart
// from the three late additions, 3 to 243 run in alphabetical order.
TEST(CountryTable, AlphabeticalRunExceptTheLateAdditions) {
  // Starts empty, and an empty view orders before any code, so index 3 ("AD") passes without a
  // real predecessor.
  std::string_view previous;
  // Indexes 0 to 2 ("--", "AP", "EU") and 244 onward (A1, A2, O1, then AX to MF) lie outside the
  // alphabetical run and are not checked here.
  for (std::size_t i = 3; i <= 243; ++i) {
    // TL, RS and ME sit where they were added, not where the alphabet puts them. Skipping them
    // leaves previous on the last entry checked, so 217 "TR" is compared with 215 "TO", 240 "ZA"
    // with 238 "YT" and 243 "ZW" with 241 "ZM".
    if (i == 216 || i == 239 || i == 242) continue;
    // Strictly less: two equal neighbours fail too. The message gives the index, since previous
    // alone does not say where the break is.
    EXPECT_LT(previous, kCountryCodes[i]) << "index " << i;
    // Updated only for checked entries, which is what makes each skip compare across the gap.
    previous = kCountryCodes[i];
  }
}

}  // namespace
}  // namespace velmara
