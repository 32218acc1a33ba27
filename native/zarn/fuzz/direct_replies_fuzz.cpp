// The management server's reply readers of the direct client and its address rules on any input. A reader
// gives a result or fails with code 4 in a message of bounded size (the replies carry secrets: a message
// never quotes them); a registration or account reply written back from what was read reads the same. The
// address rules run on the whole input and on its two parts split at the first space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include <picojson.h>

#include "zarn/direct_replies.h"
#include "zarn/errors.h"

namespace {

// Longer than every fixed text of a reader's message with a reply's size and the parser's message.
constexpr size_t kMessageBound = 128;

void Require(bool condition) {
  if (!condition) std::abort();
}

void Discard(const char*, void*) {}

picojson::value Text(const std::string& text) {
  return picojson::value(text);
}

template <typename Read>
bool Reads(Read&& read) {
  try {
    read();
    return true;
  } catch (const zarn::ZarnErrorException& e) {
    Require(e.result_code() == zarn::kBadResponse && e.message().size() <= kMessageBound);
    return false;
  }
}

void CheckToken(const std::string& body) {
  std::string token;
  if (Reads([&] { token = zarn::read_token_reply(body); })) Require(token.find(' ') != std::string::npos);
}

void CheckRegistration(const std::string& body) {
  zarn::DirectRegistrationReply reply;
  try {
    if (!Reads([&] { reply = zarn::read_direct_registration_reply(body); })) return;
  } catch (const std::runtime_error& e) {
    Require(std::string_view(e.what()) == "the registration reply holds no 'tenant' object");
    return;
  }
  picojson::object object{
      {"oauth", picojson::value(picojson::object{{"client_id", Text(reply.client_id)},
                                                 {"client_secret", Text(reply.client_secret)}})},
      {"tenant", picojson::value(picojson::object{{"id", Text(reply.tenant_id)}})},
      {"registration_id", Text(reply.registration_id)},
      {"idp", picojson::value(
                  picojson::object{{"address", Text(reply.idp_address)}, {"name", Text(reply.idp_name)}})}};
  if (!reply.gateway_addresses.empty() || !reply.gateway_public_key.empty()) {
    picojson::array addresses;
    for (const auto& address : reply.gateway_addresses) addresses.push_back(Text(address));
    object["zmq_gateway"] = picojson::value(picojson::object{{"addresses", picojson::value(addresses)},
                                                             {"public_key", Text(reply.gateway_public_key)}});
  }
  const zarn::DirectRegistrationReply again =
      zarn::read_direct_registration_reply(picojson::value(object).serialize());
  Require(again.client_id == reply.client_id && again.client_secret == reply.client_secret &&
          again.tenant_id == reply.tenant_id && again.registration_id == reply.registration_id &&
          again.idp_address == zarn::normalize_server_url(reply.idp_address) &&
          again.idp_name == reply.idp_name && again.gateway_addresses == reply.gateway_addresses &&
          again.gateway_public_key == reply.gateway_public_key);
}

void CheckAccount(const std::string& body) {
  std::string server;
  if (!Reads([&] { server = zarn::read_account_reply(body); })) return;
  const picojson::object object{{"server_url", Text(server)}};
  Require(zarn::read_account_reply(picojson::value(object).serialize()) ==
          zarn::normalize_server_url(server));
}

void CheckAddress(const std::string& text) {
  const std::string normalised = zarn::normalize_server_url(text);
  Require(normalised.empty() == text.empty());
  // "http://" alone loses the last "/" of its scheme: no host to keep.
  Require(normalised.empty() || normalised.starts_with("http:/") || normalised.starts_with("https:/"));
  Require(normalised.size() + 1 >= text.size());
  const std::string with_port = zarn::add_default_port(normalised);
  Require(with_port.starts_with(normalised));
  Require(with_port.substr(with_port.rfind('/') + 1).find(':') != std::string::npos);
}

void CheckAccountServer(const std::string& server, const std::string& given) {
  try {
    zarn::check_account_server(server, given);
    Require(server.starts_with("https://"));
  } catch (const zarn::ZarnErrorException& e) {
    Require(e.result_code() == zarn::kBadResponse);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarn::settings().log_function = Discard;
  const std::string body(reinterpret_cast<const char*>(data), size);
  CheckToken(body);
  CheckRegistration(body);
  CheckAccount(body);
  CheckAddress(body);
  const size_t space = body.find(' ');
  const std::string first = body.substr(0, space);
  const std::string second = space == std::string::npos ? std::string() : body.substr(space + 1);
  CheckAddress(first);
  CheckAccountServer(first, second);
  return 0;
}
