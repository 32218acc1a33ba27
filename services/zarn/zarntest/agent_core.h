// A stand-in agent core for tests: the local API routes that units call, in-process on the platform HTTP
// server over loopback (and its status over the pipe's socket), with RS256 tokens of its own identity
// provider. It counts and records what it receives, and tests turn its answers with the knobs below.
//
//   zarntest::AgentCore core;                      // shared key pair in a temporary folder
//   auto client = zarn::Connect(core.Location(), std::make_shared<zarn::AuthSharedKeypair>());
//   EXPECT_EQ(core.Count("POST /idp/token"), 1);
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/header.h"
#include "platform/http/server.h"
#include "sevrane/cryptox/rsax/rsax.h"
#include "sevrane/idp_token/claims.h"

namespace platform::http::testing {
struct TestServer;
}

namespace zarn::zarntest {

// One request as the stand-in received it.
struct Received {
  std::string method;
  std::string path;
  std::string query;
  std::string request_uri;  // the target as sent, escapes included
  platform::http::Header header;
  std::int64_t content_length = -1;  // from the header, -1 when absent
  std::string body;
};

class AgentCore {
 public:
  struct Options {
    // Units whose "pki." tokens the shared key pair verifies; they get the role local_unit.
    std::vector<std::string> units = {"morlent"};
    // Where shared.prv and shared.pub are written; empty: a temporary folder removed with the object.
    std::string temp_dir;
    // The "iss" of its tokens and of its discovery document.
    std::string issuer = "ovmera-idp";
  };

  AgentCore() : AgentCore(Options{}) {}
  explicit AgentCore(Options options);
  ~AgentCore();
  AgentCore(const AgentCore&) = delete;
  AgentCore& operator=(const AgentCore&) = delete;

  // "http://127.0.0.1:<port>".
  std::string Location() const;
  std::string Issuer() const { return issuer_; }
  std::string TempDir() const { return temp_dir_; }
  const sevrane::rsax::Keys& SharedKeys() const { return shared_; }

  // Serves GET /api/agent/v1/status (answering pipe_status) on a Unix socket at path until destruction.
  void ServePipe(const std::string& path);

  // A token of the stand-in's identity provider; an empty issuer or expiry is filled in (one hour).
  std::string MintToken(sevrane::idp_token::Claims claims) const;
  // The same, taken as one that POST /idp/token handed out: the bearer check of the forwarded routes passes it.
  std::string IssueToken(sevrane::idp_token::Claims claims);
  // Access tokens issued so far are refused from now on (as after a key rotation).
  void RevokeTokens();

  // How many requests reached a route, by "METHOD pattern" ("PUT /api/agent/v1/units/{name}").
  int Count(const std::string& route) const;
  // Every request received on the TCP listener, in order.
  std::vector<Received> Requests() const;
  // Where the unit reported itself by NotifyReady, by unit name.
  std::map<std::string, std::string> UnitLocations() const;

  // The small credentials store behind /api/keshlin/v3/credentials: GET {id} (?include_secret=true gives
  // the secret), POST (201 with a new "id"), DELETE {id} (204). A stored credential is its JSON document
  // {"scope", "description", "identity", "secret"} as the store sends it.
  void PutCredential(const std::string& id, const std::string& identity, const std::string& secret);
  void PutCredentialDocument(const std::string& id, const std::string& document);
  // The stored document, or an empty text.
  std::string CredentialDocument(const std::string& id) const;

  // Requests under /bc/ are what the agent core carries to the cloud; once set, handler answers them (after
  // the bearer check), in place of a 404. Set before the first such request.
  void ServeCloud(platform::http::Handler handler);

  // Requests whose path is one of prefixes or lies below one ("/login", "/ds" for "/ds/current") are what the
  // agent core forwards to a unit: handler answers them after the bearer check, as that unit would. They are
  // counted by "METHOD path". Later calls add further units; a later registration of a prefix takes it over.
  void ServeUnit(std::vector<std::string> prefixes, platform::http::Handler handler);
  // As the agent core's routing proxy: requests under prefixes are forwarded to the location that unit
  // reported by NotifyReady, after the bearer check, with the caller's token replaced by one of this identity
  // provider holding role (the role the unit checks) and the caller's address in X-Forwarded-For in place of
  // what it sent. A unit with no reported location, or none answering there, gets 502. Counted as ServeUnit's
  // requests are.
  void RouteUnit(std::string unit, std::vector<std::string> prefixes, std::string role);
  // The same with the forwarded token's scope given in full (namespaces and roles of its policies).
  void RouteUnit(std::string unit, std::vector<std::string> prefixes,
                 std::vector<sevrane::scopes::AccessPolicy> scope);

  // Knobs (take effect at the next request).
  std::atomic<int> pipe_status{200};
  std::atomic<int> token_status{200};             // forced status of POST /idp/token
  std::atomic<bool> token_without_access{false};  // a 200 token reply without access_token
  std::atomic<int> reject_next{0};                // authenticated routes answer 401 this many times
  std::atomic<int> units_status{200};             // PUT /units/{name} and /pubkey
  std::atomic<int> registration_status{200};      // GET, PUT and DELETE of /registration
  std::string registration_reply;                 // body of PUT /registration when not empty; set before use
  std::atomic<int> credentials_status{0};         // forced status of the credentials routes; 0: none
  std::atomic<int> credentials_delay_ms{0};       // the credentials routes wait this long before answering
  std::atomic<bool> keep_requests{true};
  // NTLM at POST /idp/clients (the handshake checked against $NTLM_USER_FILE): the status of the first
  // leg's reply, and Www-Authenticate values sent in place of the real challenge when not empty.
  std::atomic<int> ntlm_first_status{401};
  std::atomic<bool> ntlm_no_challenge{false};  // the first leg's reply has no Www-Authenticate
  std::vector<std::string>
      ntlm_challenge;  // set before use          // false: Requests() stays empty (long runs, bounded memory)

 private:
  struct State;
  void Serve(platform::http::ResponseWriter& w, platform::http::Request& r);
  platform::http::Handler UnitRoute(std::string_view path) const;
  void NtlmClients(platform::http::ResponseWriter& w, platform::http::Request& r, std::string_view token);
  void IssueClient(platform::http::ResponseWriter& w, const std::string& id);

  std::string temp_dir_;
  std::string issuer_;
  bool own_temp_ = false;
  sevrane::rsax::Keys shared_;
  std::shared_ptr<State> state_;
  std::unique_ptr<platform::http::testing::TestServer> server_;
  std::unique_ptr<platform::http::testing::TestServer> pipe_;
};

}  // namespace zarn::zarntest
