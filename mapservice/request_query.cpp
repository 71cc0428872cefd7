/*
 * Finds one query parameter of a request target by walking the "&"-separated pairs after the "?"
 * and percent-decoding each name before comparing it, so an encoded name matches its plain form.
 */
#include "mapservice/request_query.h"

#include "common/percent_decode.h"

namespace velmara::mapservice {

namespace {

std::string Decode(std::string_view text) { return PercentDecode(text, BadEscape::kKeep); }

}  // namespace

std::optional<std::string> QueryParameter(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  // A fragment never reaches a server, but a hand-written request may carry one.
  query = query.substr(0, query.find('#'));
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (Decode(pair.substr(0, eq)) == name) {
      // A pair with no "=" counts as present with an empty value: for "?a=1&q&q=x" the bare "q"
      // comes first and gives "".
      return eq == std::string_view::npos ? std::string() : Decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace velmara::mapservice
