/*
 * Turns the management server's JSON bodies into plain strings and a registration struct, and
 * applies the address rules. Each reader parses the body through one helper, then picks members
 * through small lookups that throw kBadResponse when a member is absent or of the wrong type. The
 * whole body travels along to those lookups only so that detail::secret_reply can describe it in
 * the failure text. No state is kept between calls, and no reader calls check_account_server: that
 * is a step of its own.
 */
#include "zarn/direct_replies.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <picojson.h>

#include "zarn/detail/json_reply.h"
#include "zarn/errors.h"

namespace zarn {

namespace {

// The server's replies carry client secrets and tokens: their messages name only the reply's size.
picojson::object reply_object(const std::string& body) {
  picojson::value value;
  // The error text is empty on success. A valid document whose top level is an array or a number
  // has no error text either, so the type is tested as well.
  const std::string error = detail::parse_json(value, body);
  if (!error.empty() || !value.is<picojson::object>())
    throw ZarnErrorException(kBadResponse, "can't parse json '" + detail::secret_reply(body) +
                                               "': " + detail::without_excerpt(error));
  return value.get<picojson::object>();
}

// Points into the object's own map, so the parsed object must outlive the pointer. A member
// holding JSON null gives a non-null pointer, which is why callers test the type too.
const picojson::value* member(const picojson::object& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &it->second;
}

// The text in what ends with an open quote, which the last "'" closes. Being noreturn, it lets
// callers use the pointer straight after their check.
[[noreturn]] void missing(const std::string& what, const std::string& body) {
  throw ZarnErrorException(kBadResponse, what + detail::secret_reply(body) + "'");
}

// A number or null under the name counts as missing; an empty string is accepted and returned.
std::string text_field(const picojson::object& object, const char* name, const std::string& what,
                       const std::string& body) {
  const picojson::value* value = member(object, name);
  if (value == nullptr || !value->is<std::string>()) missing(what, body);
  return value->get<std::string>();
}

// Returns a reference into the given object, valid only while that object lives.
const picojson::object& object_field(const picojson::object& object, const char* name,
                                     const std::string& what, const std::string& body) {
  const picojson::value* value = member(object, name);
  if (value == nullptr || !value->is<picojson::object>()) missing(what, body);
  return value->get<picojson::object>();
}

}  // namespace

std::string read_token_reply(const std::string& body) {
  const picojson::object object = reply_object(body);
  const std::string type = text_field(object, "token_type", "can't find 'token_type' field in json '", body);
  const std::string token =
      text_field(object, "access_token", "can't find 'access_token' field in json '", body);
  // {"token_type":"Bearer","access_token":"abc"} gives "Bearer abc"; the type keeps the server's
  // spelling.
  return type + " " + token;
}

DirectRegistrationReply read_direct_registration_reply(const std::string& body) {
  const picojson::object object = reply_object(body);
  DirectRegistrationReply reply;
  // Refers into the local object above, which is kept to the end of the function for that reason.
  const auto& oauth = object_field(object, "oauth", "can't find 'oauth' object in json '", body);
  reply.client_id = text_field(oauth, "client_id", "can't find 'client_id' field in 'oauth' json '", body);
  reply.client_secret =
      text_field(oauth, "client_secret", "can't find 'client_secret' field in 'oauth' json '", body);
  // Checked by hand because this failure is a std::runtime_error, which current_exception_record
  // reports as kInternalError, where object_field's would give kBadResponse.
  const picojson::value* tenant = member(object, "tenant");
  if (tenant == nullptr || !tenant->is<picojson::object>())
    throw std::runtime_error("the registration reply holds no 'tenant' object");
  reply.tenant_id =
      text_field(tenant->get<picojson::object>(), "id", "can't find 'id' field in 'tenant' json '", body);
  reply.registration_id =
      text_field(object, "registration_id", "can't find 'registration_id' field in json '", body);
  const auto& idp = object_field(object, "idp", "can't find 'idp' object in json '", body);
  reply.idp_address =
      normalize_server_url(text_field(idp, "address", "can't find 'address' field in 'idp' json '", body));
  reply.idp_name = text_field(idp, "name", "can't find 'name' field in 'idp' json '", body);
  // Optional: when absent or no object, both gateway fields stay empty. Once it is an object, its
  // array and its key are required.
  const picojson::value* gateway = member(object, "zmq_gateway");
  if (gateway != nullptr && gateway->is<picojson::object>()) {
    const auto& fields = gateway->get<picojson::object>();
    const picojson::value* addresses = member(fields, "addresses");
    if (addresses == nullptr || !addresses->is<picojson::array>())
      missing("can't find 'addresses' array in 'zmq_gateway' json '", body);
    // Elements that are no strings are skipped, not refused: ["a", 5, "b"] gives "a" and "b".
    for (const auto& address : addresses->get<picojson::array>())
      if (address.is<std::string>()) reply.gateway_addresses.push_back(address.get<std::string>());
    reply.gateway_public_key =
        text_field(fields, "public_key", "can't find 'public_key' field in 'zmq_gateway' json '", body);
  }
  return reply;
}

std::string read_account_reply(const std::string& body) {
  return normalize_server_url(
      text_field(reply_object(body), "server_url", "can't find 'server_url' field in json '", body));
}

namespace {

std::string lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // may hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The host of an absolute URL, lower-case, without user part and port.
std::string url_host(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  std::string authority = url.substr(scheme + 3, url.find_first_of("/?#", scheme + 3) - scheme - 3);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  // An IPv6 literal holds colons itself, so it is cut at its bracket: "[::1]:443" gives "[::1]".
  // Without a closing bracket npos + 1 wraps to 0 and the host comes out empty.
  if (!authority.empty() && authority.front() == '[')
    return lower(authority.substr(0, authority.find(']') + 1));
  return lower(authority.substr(0, authority.find(':')));
}

// The last two labels of a name; an address literal stands for itself.
std::string domain_of(const std::string& host) {
  if (host.empty() || host.front() == '[' || host.find_first_not_of("0123456789.") == std::string::npos)
    return host;
  const auto last = host.rfind('.');
  if (last == std::string::npos || last == 0) return host;
  // "a.b.example.com" gives "example.com"; a name with a single inner dot has no second one to
  // find and is returned whole.
  const auto before = host.rfind('.', last - 1);
  return before == std::string::npos ? host : host.substr(before + 1);
}

}  // namespace

// The account's server gets the user's password: only an https address in the given address's domain.
void check_account_server(const std::string& server, const std::string& given) {
  if (server.rfind("https://", 0) == 0 && !url_host(server).empty() &&
      domain_of(url_host(server)) == domain_of(url_host(given)))
    return;
  throw ZarnErrorException(kBadResponse, "the account's server '" + server +
                                             "' is no https address in the domain of '" + given + "'");
}

std::string normalize_server_url(const std::string& address) {
  if (address.empty()) return address;
  const bool has_scheme = address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
  std::string result = has_scheme ? address : "https://" + address;
  if (result.back() == '/') result.pop_back();
  return result;
}

std::string add_default_port(const std::string& address) {
  const auto slash = address.rfind('/');
  const std::string last = slash == std::string::npos ? address : address.substr(slash + 1);
  return last.find(':') == std::string::npos ? address + ":9877" : address;
}

}  // namespace zarn
