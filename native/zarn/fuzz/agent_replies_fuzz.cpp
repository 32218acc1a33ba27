// The agent core's reply readers and its error-reply reader on any body: each gives a result or fails with
// its own code (the readers of replies with secrets in lines and a message of bounded size), and what a
// reader gives, written back as a reply, reads the same again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <picojson.h>

#include "zarn/agent_replies.h"
#include "zarn/errors.h"

namespace {

// abort rather than assert, so the checks also hold in builds with NDEBUG; the fuzzer reports the
// abort as a crash with its input.
void Require(bool condition) {
  if (!condition) std::abort();
}

// Longer than every line and message of a secret reply's failure, which shows the reply's size only.
constexpr size_t kSecretLineBound = 160;

// Written by Measure through the log and reset only by ReadsSecret, so outside that function it
// may hold a length from an earlier check.
size_t g_longest_line = 0;

void Measure(const char* line, void*) {
  // Keeps the longest line, not the last, so one oversized line among several is still noticed.
  // The length includes the level prefix.
  g_longest_line = std::max(g_longest_line, std::strlen(line));
}

std::string Write(const picojson::object& object) {
  // Serialising escapes quotes and control characters, so a text taken from any body can be put
  // back into a valid reply.
  return picojson::value(object).serialize();
}

picojson::value Text(const std::string& text) {
  return picojson::value(text);
}

// Runs a reader; false when it refused the body with one of the codes it may give.
template <typename Read>
bool Reads(Read&& read, int32_t other_code = zarn::kBadResponse) {
  // Only ZarnErrorException counts as a refusal. Another exception, std::runtime_error for
  // instance, leaves this function and ends the run as a finding.
  try {
    read();
    return true;
  } catch (const zarn::ZarnErrorException& e) {
    // With the default argument both sides name the same code, so a second code is allowed only
    // where a caller passes one.
    Require(e.result_code() == zarn::kBadResponse || e.result_code() == other_code);
    return false;
  }
}

// A reader of a reply that carries secrets: its failure's lines and message are bounded.
template <typename Read>
bool ReadsSecret(Read&& read) {
  // Needed because other checks log too: read_error_body puts the whole body into its line, and
  // that length would otherwise be held against this reader.
  g_longest_line = 0;
  try {
    read();
    return true;
  } catch (const zarn::ZarnErrorException& e) {
    // The bound is fixed while the body may have any size, so a failure that repeated a long body
    // would break it. Lines and message are measured separately, since either could carry the
    // text.
    Require(e.result_code() == zarn::kBadResponse && e.message().size() <= kSecretLineBound &&
            g_longest_line <= kSecretLineBound);
    return false;
  }
}

void CheckAccessToken(const std::string& body) {
  std::string token;
  if (!ReadsSecret([&] { token = zarn::read_access_token(body); })) return;
  // The reply is rebuilt from the result alone. This second read runs outside ReadsSecret, so a
  // refusal of the reader's own output ends the run as well.
  Require(zarn::read_access_token(Write({{"access_token", Text(token)}})) == token);
}

void CheckIdentityClient(const std::string& body) {
  zarn::IdentityClientReply client;
  if (!ReadsSecret([&] { client = zarn::read_identity_client_reply(body); })) return;
  const zarn::IdentityClientReply again = zarn::read_identity_client_reply(
      Write({{"client_id", Text(client.id)}, {"client_secret", Text(client.secret)}}));
  Require(again.id == client.id && again.secret == client.secret);
}

void CheckIdentity(const std::string& body) {
  std::string id;
  // Goes through Reads, so the failure's code is checked but not the length of its text.
  if (!Reads([&] { id = zarn::read_identity_reply(body); })) return;
  Require(zarn::read_identity_reply(Write({{"id", Text(id)}})) == id);
}

void CheckRegistration(const std::string& body) {
  zarn::RegistrationReply reply;
  if (!Reads([&] { reply = zarn::read_registration_reply(body); })) return;
  // If the reader rewrites a field, the rewriting must be stable: its own output, read again, has
  // to come back unchanged.
  const zarn::RegistrationReply again =
      zarn::read_registration_reply(Write({{"cloud", picojson::value(reply.cloud)},
                                           {"server", Text(reply.server)},
                                           {"tenantId", Text(reply.tenant_id)},
                                           {"clusterId", Text(reply.cluster_id)}}));
  Require(again.cloud == reply.cloud && again.server == reply.server && again.tenant_id == reply.tenant_id &&
          again.cluster_id == reply.cluster_id);
}

void CheckGateway(const std::string& body) {
  zarn::GatewayReply reply;
  if (!Reads([&] { reply = zarn::read_gateway_reply(body); })) return;
  // The result holds a single address, so the rebuilt array has one element, and the reader must
  // pick that one again.
  const zarn::GatewayReply again =
      zarn::read_gateway_reply(Write({{"addresses", picojson::value(picojson::array{Text(reply.address)})},
                                      {"publicKey", Text(reply.public_key)}}));
  Require(again.address == reply.address && again.public_key == reply.public_key);
}

void CheckEnv(const std::string& body) {
  zarn::EnvReply reply;
  if (!Reads([&] { reply = zarn::read_env_reply(body); })) return;
  // All five members are written even when empty, so an empty directory the reader once gave must
  // be accepted as an empty string.
  const zarn::EnvReply again =
      zarn::read_env_reply(Write({{"workingDirectory", Text(reply.working_directory)},
                                  {"libraryDirectory", Text(reply.library_directory)},
                                  {"logDirectory", Text(reply.log_directory)},
                                  {"tempDirectory", Text(reply.temp_directory)},
                                  {"configDirectory", Text(reply.config_directory)}}));
  Require(again.working_directory == reply.working_directory &&
          again.library_directory == reply.library_directory && again.log_directory == reply.log_directory &&
          again.temp_directory == reply.temp_directory && again.config_directory == reply.config_directory);
}

void CheckProxy(const std::string& body) {
  zarn::ProxyReply reply;
  if (!Reads([&] { reply = zarn::read_proxy_reply(body); })) return;
  // The three texts sit one level down, under "proxy". The rebuilt reply has that object whatever
  // the first body looked like, so the reader must give the same texts from it.
  const picojson::object settings{
      {"http", Text(reply.http)}, {"https", Text(reply.https)}, {"noProxy", Text(reply.no_proxy)}};
  const zarn::ProxyReply again = zarn::read_proxy_reply(Write({{"proxy", picojson::value(settings)}}));
  Require(again.http == reply.http && again.https == reply.https && again.no_proxy == reply.no_proxy);
}

void CheckUpstream(const std::string& body) {
  uint16_t status = 0;
  // The one reader here that may also refuse with kNotRegistered.
  if (!Reads([&] { status = zarn::read_upstream_reply(body); }, zarn::kNotRegistered)) return;
  // Only bit 0 (online) and bit 8 (connected) may be set, so the possible values are 0, 1, 0x100
  // and 0x101.
  Require((status & ~0x101) == 0);
  // A status of 0x100 is written as online false and connected true, and must read back as 0x100.
  const picojson::object state{{"online", picojson::value((status & 1) != 0)},
                               {"connected", picojson::value((status & 0x100) != 0)}};
  Require(zarn::read_upstream_reply(Write({{"upstream", picojson::value(state)}})) == status);
}

void CheckErrorBody(const std::string& body) {
  // Called without Reads because this reader answers a malformed body with empty texts; an
  // exception from it would end the run. Those empty texts, written as present members, must read
  // the same as absent ones.
  const zarn::ErrorBody error = zarn::read_error_body(body);
  const picojson::object debug{{"msg", Text(error.debug_message)}};
  const zarn::ErrorBody again =
      zarn::read_error_body(Write({{"domain", Text(error.domain)},
                                   {"code", Text(error.code)},
                                   {"error", Text(error.error)},
                                   {"error_description", Text(error.error_description)},
                                   {"debug", picojson::value(debug)}}));
  Require(again.domain == error.domain && again.code == error.code && again.error == error.error &&
          again.error_description == error.error_description && again.debug_message == error.debug_message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Must come before the checks: without the callback g_longest_line would stay 0 and the bounds
  // in ReadsSecret would prove nothing. The default log level already lets error lines through.
  zarn::settings().log_function = Measure;
  // Built with its size, so zero bytes inside the input reach the readers instead of ending the
  // body.
  const std::string body(reinterpret_cast<const char*>(data), size);
  // Every check gets the same body and none needs another's result, so one input exercises all the
  // readers.
  CheckAccessToken(body);
  CheckIdentityClient(body);
  CheckIdentity(body);
  CheckRegistration(body);
  CheckGateway(body);
  CheckEnv(body);
  CheckProxy(body);
  CheckUpstream(body);
  CheckErrorBody(body);
  return 0;
}
