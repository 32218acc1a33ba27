// URLs, references and queries: parsing any text, a parsed URL written and read back as itself, resolving
// against a base, and the escapes reading back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/url.h"

namespace {

using platform::http::URL;

[[noreturn]] void Fault(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s: input \"%.*s\"\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

void Use(const URL& u) {
  (void)u.Host();
  (void)u.PortOrDefault();
  (void)u.RequestURI();
  (void)u.Query();
}

bool Same(const URL& a, const URL& b) {
  return a.scheme == b.scheme && a.user == b.user && a.password == b.password &&
         a.has_password == b.has_password && a.host == b.host && a.port == b.port && a.path == b.path &&
         a.raw_path == b.raw_path && a.raw_query == b.raw_query && a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const URL base = *platform::http::ParseURL("https://u:p@example.test:8443/a/b?c=d#e");

  if (auto u = platform::http::ParseURL(text)) {
    Use(*u);
    // Writing a parsed URL and reading it again gives the same URL, so a written URL may be stored and
    // checked again.
    const std::string written = u->String();
    auto again = platform::http::ParseURL(written);
    if (!again) Fault(("written URL does not parse: " + written).c_str(), text);
    if (!Same(*again, *u)) Fault(("written URL reads back otherwise: " + written).c_str(), text);
    if (again->String() != written) Fault(("written URL is written otherwise: " + written).c_str(), text);
  }
  // A request target reads as the same target after an authority does.
  if (text.starts_with("/") && !text.starts_with("//")) {
    auto origin = platform::http::ParseURL(text);
    auto full = platform::http::ParseURL("http://h" + std::string(text));
    if (origin.has_value() != full.has_value()) Fault("target parses otherwise after an authority", text);
    if (origin && (origin->path != full->path || origin->raw_path != full->raw_path ||
                   origin->raw_query != full->raw_query || origin->fragment != full->fragment))
      Fault("target reads otherwise after an authority", text);
  }
  if (auto r = platform::http::ResolveReference(base, text)) Use(*r);

  const std::string escaped_path = platform::http::PathEscape(text);
  auto unescaped = platform::http::PathUnescape(escaped_path);
  if (!unescaped || *unescaped != text) Fault("path escape does not read back", text);
  (void)platform::http::PathUnescape(text);

  auto query = platform::http::ParseURL("/?k=" + platform::http::QueryEscape(text));
  if (!query) Fault("escaped query does not parse", text);
  const auto params = query->Query();
  // Any text: a query or a refusal, never a fault.
  (void)platform::http::ParseQuery(text);
  const auto k = params.find("k");
  if (k == params.end() || k->second.size() != 1 || k->second[0] != text)
    Fault("query escape does not read back", text);
  return 0;
}
