/*
 * Turns one SQL Server connection string into the list of strings to try, by replacing the
 * server's host with each address the lookup returns. The prefix decides between the URL and the
 * ADO form; both return the string unchanged when it names a user, and otherwise build one
 * candidate per address in lookup order. The lookup is passed in, so the rewriting can run without
 * a resolver. Masking for log texts is separate and takes any of these strings.
 */
#include "keshlin/internal/storage/sql/mssql/detail/resolve.h"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include "korvish/korvish.h"
#include "platform/format.h"
#include "platform/http/url.h"

namespace keshlin::storage::sql::mssql::detail {

namespace {

// Keeps empty pieces: "a;b;" gives "a", "b" and "", and an empty string gives one empty piece.
// Joining the pieces with the same separator therefore restores the text exactly, including a
// trailing ";".
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// The value of an item "key=value" up to any further "=", when the item begins with one of the keys.
std::optional<std::string> ItemValue(std::string_view item, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    if (item.starts_with(key)) {
      const std::string_view value = item.substr(key.size());
      // For the item "server=a=b" this returns "a"; without a further "=" find gives npos and the
      // whole value is taken.
      return std::string(value.substr(0, value.find('=')));
    }
  }
  return std::nullopt;
}

}  // namespace

platform::Result<std::vector<std::string>> ResolveServerAddress(std::string_view host) {
  addrinfo hints{};
  // The address family stays unspecified, so both IPv4 and IPv6 addresses are returned. Fixing the
  // socket type keeps an address from being listed once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // getaddrinfo needs a null-terminated string, which a string_view does not guarantee.
  const std::string name(host);
  if (const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0) {
    return platform::Failf("lookup %s: %s", host, gai_strerror(rc));
  }
  // Takes ownership only after a successful lookup, as there is no list to free on failure.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  std::vector<std::string> out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST];
    // NI_NUMERICHOST asks for the address as text instead of a name. An address that cannot be
    // converted is skipped, so the result can be empty even though the lookup succeeded.
    if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
      out.emplace_back(text);
    }
  }
  return out;
}

platform::Result<std::vector<std::string>> ResolveConnectionString(std::string_view connString,
                                                                   const AddressLookup& lookup) {
  if (connString.starts_with("sqlserver")) return ResolveURLConnectionString(connString, lookup);
  return ResolveADOConnectionString(connString, lookup);
}

platform::Result<std::vector<std::string>> ResolveADOConnectionString(std::string_view connString,
                                                                      const AddressLookup& lookup) {
  const std::vector<std::string> items = Split(connString, ';');
  std::optional<std::string> server;
  std::string user;
  // When an item is repeated, the last one wins for both the server and the user.
  for (const auto& item : items) {
    if (auto v = ItemValue(item, {"Server=", "server="})) server = std::move(v);
    if (auto v = ItemValue(item, {"User Id=", "user id="})) user = std::move(*v);
  }
  if (!user.empty() || !server) return std::vector<std::string>{std::string(connString)};
  // A server value may carry an instance name after a backslash, which is not part of the host to
  // look up: "db1\inst" gives "db1".
  const std::string host = server->substr(0, server->find('\\'));
  auto addresses = lookup(host);
  if (!addresses) {
    return platform::Failf("failed to resolve ip addresses for server %s. Error: %+v", host,
                           addresses.error());
  }
  std::vector<std::string> out;
  for (const auto& address : *addresses) {
    std::string value = *server;
    value.replace(value.find(host), host.size(), address);
    std::vector<std::string> candidate = items;
    for (auto& item : candidate) {
      if (ItemValue(item, {"Server=", "server="})) item = "server=" + value;
    }
    out.push_back(Join(candidate, ";"));
  }
  return out;
}

platform::Result<std::vector<std::string>> ResolveURLConnectionString(std::string_view connString,
                                                                      const AddressLookup& lookup) {
  auto url = platform::http::ParseURL(connString);
  // The message holds neither the string nor the parser's reason, so a password in the string
  // cannot reach the caller's logs through it.
  if (!url) return platform::Failf("failed to parse url connection string");
  if (!url->user.empty()) return std::vector<std::string>{std::string(connString)};
  auto addresses = lookup(url->host);
  if (!addresses) {
    return platform::Failf("failed to resolve ip addresses for server %s. Error: %+v", url->host,
                           addresses.error());
  }
  std::vector<std::string> out;
  for (const auto& address : *addresses) {
    // Each candidate starts from a fresh copy of the parsed URL, and only its host is changed.
    platform::http::URL candidate = *url;
    candidate.host = address;
    out.push_back(candidate.String());
  }
  return out;
}

std::string MaskPassword(std::string_view connString) {
  // The result is meant for display: with the password replaced it no longer works as a connection
  // string.
  return korvish::MaskConnectionString("mssql", connString);
}

}  // namespace keshlin::storage::sql::mssql::detail
