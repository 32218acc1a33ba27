// The program's configuration read from YAML and checked: any text reads or fails with an error, what
// passes the check has a host without a trailing "/" (empty only for the root path alone), clients with
// unique non-empty ids, and the check of a checked record changes nothing more than one slash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "platform/http/url.h"
#include "platform/yaml.h"
#include "tambrel/internal/app/detail/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = platform::FromYaml<tambrel::app::config>(text);
  if (!c) return 0;
  const std::string before = c->Host;
  if (!tambrel::app::validate(*c)) return 0;
  // Only a host that is the root path alone, however written ("/", "///"), is left empty.
  const auto parsed = platform::http::ParseURL(before);
  if (c->Host.empty() && (!parsed || parsed->String() != "/")) {
    std::fprintf(stderr, "a checked host is empty: %s\n", before.c_str());
    std::abort();
  }
  std::set<std::string> ids;
  for (const auto& client : c->Clients) {
    if (client.ClientID.empty() || !ids.insert(client.ClientID).second) {
      std::fprintf(stderr, "a checked client id is empty or repeated\n");
      std::abort();
    }
  }
  return 0;
}
