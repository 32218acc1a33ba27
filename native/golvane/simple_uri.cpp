#include "golvane/simple_uri.h"

#include <limits>

namespace Http {
namespace {

// Leading blanks skipped, an optional sign, digits up to the first other character; no digits give 0 and a
// value beyond 32 bits stops at the nearest limit.
std::int32_t SignedNumber(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const long long limit = negative ? -static_cast<long long>(std::numeric_limits<std::int32_t>::min())
                                   : std::numeric_limits<std::int32_t>::max();
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) {
      value = limit;
      break;
    }
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

SimpleUri::SimpleUri(const std::string& text) {
  if (text.empty()) return;
  const std::size_t end = text.size();
  const std::size_t query = text.find('?');
  std::size_t start = 0;
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos && end - colon >= 4 && text.compare(colon, 3, "://") == 0) {
    scheme_ = text.substr(0, colon);
    start = colon + 3;
  }
  // A "?" ends the authority, also before a "/": that "/" belongs to the query.
  std::size_t slash = text.find('/', start);
  if (slash != std::string::npos && query != std::string::npos && query < slash) slash = std::string::npos;
  std::size_t authority_end = slash != std::string::npos ? slash : (query != std::string::npos ? query : end);
  if (authority_end < start) authority_end = start;

  const std::string authority = text.substr(start, authority_end - start);
  const std::size_t port_colon = authority.find(':');
  authority_.host = authority.substr(0, port_colon);
  if (port_colon != std::string::npos) authority_.port = SignedNumber(authority.substr(port_colon + 1));
  if (slash != std::string::npos) {
    path_.path = text.substr(slash, (query != std::string::npos ? query : end) - slash);
  }
  if (query != std::string::npos) query_ = text.substr(query + 1);
}

std::int32_t SimpleUri::SetAuthority(const std::string& user, const std::string& password, const std::string& host,
                                     std::int32_t port) {
  authority_ = {user, password, host, port};
  return port;
}

void SimpleUri::AddQueryParameter(const std::string& parameter) {
  if (!query_.empty()) query_ += '&';
  query_ += parameter;
}

}  // namespace Http
