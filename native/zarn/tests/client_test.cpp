// The agent-core client against a scripted stand-in on loopback: the connects and their token requests,
// the retry rules, the bodies and reply readers of the operations, and the verification of tokens.
#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "log_capture.h"
#include "peers.h"
#include "zarn/client.h"
#include "zarn/keypair.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LogCapture;
using ::testing::Not;
using testing::TempHome;
using Clock = std::chrono::steady_clock;

struct Seen {
  std::string method;
  std::string target;
  std::string head;
  std::string body;
};

std::string reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Answers each request with what the handler gives for it (a whole reply), one request per connection.
class StandIn {
 public:
  using Handler = std::function<std::string(const Seen&)>;
  explicit StandIn(Handler handler) : handler_(std::move(handler)) {
    listener_ = testing::open_loopback_listener(&port_);
    acceptor_ = std::thread([this] {
      for (;;) {
        SOCKET client = ::accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) return;
        serve(client);
        ::closesocket(client);
      }
    });
  }
  ~StandIn() {
    ::closesocket(listener_);
    acceptor_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() const {
    std::lock_guard hold(lock_);
    return seen_;
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& s : seen()) out.push_back(s.method + " " + s.target);
    return out;
  }

 private:
  void serve(SOCKET client) {
    std::string got;
    char buffer[4096];
    for (;;) {
      const auto end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string lower = got.substr(0, end);
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t length = 0;
        if (const auto at = lower.find("\r\ncontent-length: "); at != std::string::npos)
          length = std::stoul(lower.substr(at + 18));
        if (got.size() >= end + 4 + length) {
          Seen s;
          s.head = got.substr(0, end);
          s.body = got.substr(end + 4, length);
          const auto space = s.head.find(' ');
          s.method = s.head.substr(0, space);
          s.target = s.head.substr(space + 1, s.head.find(' ', space + 1) - space - 1);
          {
            std::lock_guard hold(lock_);
            seen_.push_back(s);
          }
          const std::string answer = handler_(s);
          ::send(client, answer.data(), static_cast<int>(answer.size()), 0);
          ::shutdown(client, SD_SEND);
          while (::recv(client, buffer, sizeof buffer, 0) > 0) {
          }
          return;
        }
      }
      const int n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      got.append(buffer, n);
    }
  }

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::vector<Seen> seen_;
};

constexpr const char* kClient = R"({"client_id":"cid","client_secret":"s3cr&t=x"})";

// The agent core's identity provider: identity clients, numbered tokens; everything else from the table
// (by "METHOD target"), else 200 "{}".
struct Core {
  std::map<std::string, std::function<std::string(const Seen&)>> routes;
  std::atomic<int> tokens{0};
  std::string handle(const Seen& s) {
    const auto route = routes.find(s.method + " " + s.target);
    if (route != routes.end()) return route->second(s);
    if (s.target == "/idp/clients") return reply(200, kClient);
    if (s.target == "/idp/token")
      return reply(200, R"({"access_token":"t)" + std::to_string(++tokens) + "\"}");
    return reply(200, "{}");
  }
};

std::string header(const Seen& s, const std::string& name) {
  const auto at = s.head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  const auto start = at + 4 + name.size();
  return s.head.substr(start, s.head.find("\r\n", start) - start);
}

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : stand_in_([this](const Seen& s) { return core_.handle(s); }), home_(stand_in_.url()) {
    settings().ipc_path = "\\\\.\\pipe\\zarn-client-test-none";
    settings().unit_name = "unit-a";
  }
  ~ClientTest() override {
    settings().ipc_path.clear();
    settings().unit_name.clear();
    settings().reconnection_policy = {15000, nullptr, nullptr};
  }
  std::unique_ptr<ZarnClient> connected() {
    auto client = std::make_unique<ZarnClient>();
    client->connect_basic("alice", "pw");
    return client;
  }
  Core core_;
  StandIn stand_in_;
  TempHome home_;
};

// What an operation throws: its result code, or -1 for a standard exception (its text in what).
struct Outcome {
  int32_t code = 0;
  std::string what;
  int32_t status = 0;
};
Outcome outcome(const std::function<void()>& work) {
  try {
    work();
    return {};
  } catch (const ZarnErrorException& e) {
    return {e.result_code(), e.message(), e.http_status()};
  } catch (const std::exception& e) {
    return {-1, e.what()};
  }
}

TEST_F(ClientTest, ConnectsSendTheirCredentialsAndTokenRequests) {
  auto client = connected();
  auto seen = stand_in_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST /idp/clients");
  EXPECT_EQ(header(seen[0], "Authorization"), "Basic " + base64_encode("alice:pw"));
  EXPECT_EQ(seen[0].body, "");
  // The secret with "&" and "=" arrives whole.
  EXPECT_EQ(seen[1].body, "grant_type=client_credentials&client_id=cid&client_secret=s3cr%26t%3Dx");
  EXPECT_EQ(client->token(), "t1");
  EXPECT_EQ(client->auth_mode(), ZarnClient::kBasic);

  ZarnClient by_token;
  by_token.connect_token("given");
  EXPECT_EQ(header(stand_in_.seen().at(2), "Authorization"), "Bearer given");
  EXPECT_EQ(by_token.auth_mode(), ZarnClient::kToken);
  EXPECT_EQ(outcome([&] { ZarnClient().connect_token("bad\rtoken"); }).code, kInvalidArgument);
  EXPECT_EQ(stand_in_.seen().size(), 4u);  // nothing sent for the refused token

  // Client credentials without an address: the token is the client's; with an empty one: it registers.
  ZarnClient direct;
  direct.connect_oauth2_client_credentials(nullptr, "id1", "a/b c");
  EXPECT_EQ(stand_in_.seen().back().body,
            "grant_type=client_credentials&client_id=id1&client_secret=a%2Fb%20c");
  EXPECT_EQ(direct.auth_mode(), ZarnClient::kClientCredentials);
  const size_t before = stand_in_.seen().size();
  ZarnClient via_address;
  const std::string empty;
  via_address.connect_oauth2_client_credentials(&empty, "id1", "x");
  EXPECT_THAT(stand_in_.targets(), Contains("POST /idp/clients"));
  EXPECT_EQ(header(stand_in_.seen().at(before + 1), "Authorization"),
            "Bearer t" + std::to_string(core_.tokens - 1));
  EXPECT_EQ(via_address.auth_mode(), ZarnClient::kClientCredentials);

  // Key pair: the "pki." token signs "unit:number" with the key.
  zarn_keypair* keypair = generate_rsa_keypair();
  ZarnClient by_key;
  by_key.connect_keypair(keypair);
  std::string pki;
  for (const auto& s : stand_in_.seen())
    if (header(s, "Authorization").starts_with("Bearer pki.")) pki = header(s, "Authorization").substr(11);
  ASSERT_NE(pki.find('.'), std::string::npos);
  char decoded[64] = {};
  const std::string message_part = pki.substr(0, pki.find('.'));
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded),
                                reinterpret_cast<const unsigned char*>(message_part.data()),
                                static_cast<int>(message_part.size()));
  ASSERT_GT(n, 0);
  EXPECT_THAT(std::string(decoded), ::testing::StartsWith("unit-a:"));
  EXPECT_GT(std::stoi(std::string(decoded).substr(7)), 0);
  free_keypair(keypair);  // the client kept its own copy
  by_key.reconnect();
  EXPECT_EQ(by_key.auth_mode(), ZarnClient::kKeypair);
}

TEST_F(ClientTest, PkiNumberCoversItsRange) {
  zarn_keypair* keypair = generate_rsa_keypair();
  for (uint32_t draw : {0u, 65534u, 65535u, 4294901759u}) {
    static uint32_t next;
    next = draw;
    detail::g_random_source = [] { return next; };
    const std::string token = make_pki_token(*keypair);
    detail::g_random_source = [] { return 0u; };
    const std::string part = token.substr(0, token.find('.'));
    char text[64] = {};
    EVP_DecodeBlock(reinterpret_cast<unsigned char*>(text),
                    reinterpret_cast<const unsigned char*>(part.data()), static_cast<int>(part.size()));
    EXPECT_EQ(std::string(text), "unit-a:" + std::to_string(draw % 65535 + 1)) << draw;
  }
  free_keypair(keypair);
}

TEST_F(ClientTest, RetryRules) {
  auto client = connected();
  int pings = 0;
  core_.routes["GET /api/agent/v1/status"] = [&](const Seen&) {
    return ++pings == 1 ? reply(401, R"({"code":"EXPIRED"})") : reply(200, "{}");
  };
  client->ping();  // one 401, a new token, then success
  EXPECT_EQ(pings, 2);
  EXPECT_EQ(header(stand_in_.seen().back(), "Authorization"), "Bearer t2");

  pings = 0;
  core_.routes["GET /api/agent/v1/status"] = [&](const Seen&) {
    ++pings;
    return reply(401, R"({"code":"DEPENDENCY_ERROR","domain":"AGENT_CORE"})");
  };
  EXPECT_EQ(outcome([&] { client->ping(); }).code, kBadCredentials);
  EXPECT_EQ(pings, 1);

  // 503 until the limit; a callback answering false stops after the first failure.
  pings = 0;
  core_.routes["GET /api/agent/v1/status"] = [&](const Seen&) {
    ++pings;
    return reply(503, "busy");
  };
  client->set_reconnection_policy({1200, nullptr, nullptr});
  auto started = Clock::now();
  EXPECT_EQ(outcome([&] { client->ping(); }).code, kServerError);
  EXPECT_GE(Clock::now() - started, 1200ms);
  EXPECT_EQ(pings, 3);
  static int calls;
  calls = 0;
  client->set_reconnection_policy({15000,
                                   [](const zarn_error* e, uint32_t, void*) {
                                     ++calls;
                                     return e->result_code != kServerError;
                                   },
                                   nullptr});
  pings = 0;
  EXPECT_EQ(outcome([&] { client->ping(); }).code, kServerError);
  EXPECT_EQ(pings, 1);
  EXPECT_EQ(calls, 1);

  // Code 12 is never retried.
  pings = 0;
  EXPECT_EQ(outcome([&] {
              client->run_with_retry(
                  [&] {
                    ++pings;
                    throw ZarnErrorException(kAborted);
                  },
                  client->reconnection_policy_for(nullptr));
            }).code,
            kAborted);
  EXPECT_EQ(pings, 1);
}

TEST_F(ClientTest, ConnectionFailuresAndReconnects) {
  home_.set_location("http://127.0.0.1:1");
  {
    LogCapture log(kLogWarn);
    ZarnClient first;
    EXPECT_EQ(outcome([&] { first.connect_basic("alice", "pw"); }).code, kConnectionError);
    EXPECT_THAT(log.lines(), Contains(HasSubstr("failed to perform request: connection error. ")));
    EXPECT_THAT(log.lines(),
                Contains("level=warn; message=couldn't recconect because client is still not connected"));
    EXPECT_EQ(first.auth_mode(), ZarnClient::kNotConnected);
  }
  // A connected client whose agent core moved: one reconnect, then the call succeeds.
  std::unique_ptr<ZarnClient> client;
  {
    StandIn old([this](const Seen& s) { return core_.handle(s); });
    home_.set_location(old.url());
    client = connected();
  }
  home_.set_location(stand_in_.url());
  LogCapture log(kLogWarn);
  client->ping();
  EXPECT_THAT(log.lines(), Contains("level=warn; message=reconnecting to ovmera and try one more time..."));
  EXPECT_THAT(stand_in_.targets(),
              ElementsAre("POST /idp/clients", "POST /idp/token", "GET /api/agent/v1/status"));
  char location[128];
  uint64_t length = 0;
  client->get_server_location(location, sizeof location, &length);
  EXPECT_EQ(location, stand_in_.url());

  EXPECT_EQ(outcome([] { ZarnClient().reconnect(); }).what,
            "reconnection for not connected client is impossible");
}

TEST_F(ClientTest, TokenRequestsAndTheirRecovery) {
  auto client = connected();
  // The identity provider forgot the client: reconnect, then a new token.
  bool forgot = true;
  core_.routes["POST /idp/token"] = [&](const Seen&) {
    if (forgot) {
      forgot = false;
      return reply(401, R"({"code":"INVALID_CLIENT"})");
    }
    return reply(200, R"({"access_token":"fresh"})");
  };
  client->authenticate();
  EXPECT_EQ(client->token(), "fresh");
  EXPECT_THAT(stand_in_.targets(), Contains("POST /idp/clients").Times(2));

  // A token exchange refused with 400 re-authenticates once.
  int exchanges = 0;
  core_.routes["POST /idp/token"] = [&](const Seen& s) {
    if (s.body.starts_with("grant_type=urn"))
      return ++exchanges == 1 ? reply(400, "{}") : reply(200, R"({"access_token":"global"})");
    return reply(200, R"({"access_token":"renewed"})");
  };
  char buffer[16];
  uint64_t length = 0;
  client->get_global_auth_token(buffer, "a b", sizeof buffer, &length);
  EXPECT_EQ(std::string(buffer), "global");
  EXPECT_EQ(exchanges, 2);
  EXPECT_EQ(stand_in_.seen().back().body,
            "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer&assertion=renewed&scope=a%20b");
  EXPECT_EQ(client->token(), "renewed");

  // A scoped token becomes the client's; a buffer of exactly length + 1 is enough, one less is not.
  core_.routes["POST /idp/token"] = [&](const Seen&) { return reply(200, R"({"access_token":"scoped"})"); };
  char exact[7];
  EXPECT_EQ(outcome([&] { client->get_auth_token(exact, "s", 6, &length); }).code, kBufferTooSmall);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(client->token(), "renewed");
  client->get_auth_token(exact, "s", 7, &length);
  EXPECT_EQ(std::string(exact), "scoped");
  EXPECT_EQ(client->token(), "scoped");

  // A token reply without a token fails without showing the reply.
  core_.routes["POST /idp/token"] = [&](const Seen&) { return reply(200, R"({"secret":"hush"})"); };
  LogCapture log(kLogErr);
  const Outcome bad = outcome([&] { client->authenticate(); });
  EXPECT_EQ(bad.code, kBadResponse);
  EXPECT_EQ(bad.what, "<reply of 17 bytes>");
  for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("hush")));
}

TEST_F(ClientTest, IdentityClientReplyNeverShowsItsSecret) {
  core_.routes["POST /idp/clients"] = [](const Seen&) {
    return reply(200, R"({"client_id":"c","client_secret":7,"x":"hush"})");
  };
  LogCapture log(kLogErr);
  ZarnClient client;
  EXPECT_EQ(outcome([&] { client.connect_basic("alice", "pw"); }).code, kBadResponse);
  ASSERT_FALSE(log.lines().empty());
  for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("hush")));
}

TEST_F(ClientTest, RegistrationBodiesAndHeaders) {
  auto client = connected();
  core_.routes["PUT /api/agent/v1/registration"] = [](const Seen&) {
    return reply(200, R"({"cloud":false,"server":"https://m","tenantId":""})");
  };
  zarn_registration_params params{"https://m/x", 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
  client->register_basic("alice", "", params);
  Seen put = stand_in_.seen().back();
  EXPECT_EQ(put.body,
            R"({"clean":false,"cloud":false,"clusterId":"","server":"https:\/\/m\/x","tenantId":""})");
  EXPECT_EQ(header(put, "X-Forward-Authorization"), "Basic " + base64_encode("alice:"));
  EXPECT_EQ(header(put, "Content-Length"), std::to_string(put.body.size()));
  EXPECT_EQ(header(put, "Expect"), "<none>");

  zarn_registration_params full{"s", 0, "pk", "t", "c", "d", "o", 1, "or"};
  client->register_refresh_token("rt", "ci", nullptr, "u", full);
  put = stand_in_.seen().back();
  EXPECT_EQ(put.body,
            R"({"clean":true,"cloud":true,"clusterId":"c","deploymentTag":"d","oauthClientSecret":"o",)"
            R"("origin":"or","server":"s","tenantId":"t","zmqClient":{"publicKey":"pk"}})");
  EXPECT_EQ(header(put, "X-Forward-Authorization"),
            R"(RefreshToken {"clientId":"ci","refreshToken":"rt","serverUrl":"u"})");
  client->refresh_registration();
  EXPECT_EQ(stand_in_.seen().back().body, "{}");
  EXPECT_EQ(header(stand_in_.seen().back(), "X-Forward-Authorization"), "<none>");

  core_.routes["PUT /api/agent/v1/registration"] = [](const Seen&) {
    return reply(200, R"({"cloud":"no"})");
  };
  EXPECT_EQ(outcome([&] { client->refresh_registration(); }).code, kBadResponse);
  EXPECT_EQ(outcome([&] { client->register_token("a\nb", params); }).code, kInvalidArgument);

  client->unregister_token("tok", true);
  EXPECT_EQ(stand_in_.targets().back(), "DELETE /api/agent/v1/registration?force=true");
  EXPECT_EQ(header(stand_in_.seen().back(), "X-Forward-Authorization"), "Bearer tok");
}

TEST_F(ClientTest, ReplyReaders) {
  auto client = connected();
  std::string env_reply;
  core_.routes["GET /api/agent/v1/env?unit=..%2Fx"] = [&](const Seen&) { return reply(200, env_reply); };
  for (const char* body : {"null", R"({"workingDirectory":5,"logDirectory":"L"})"}) {
    env_reply = body;
    zarn_env* env = client->get_env("../x");
    EXPECT_STREQ(env->working_directory, "");
    EXPECT_STREQ(env->log_directory, env_reply == "null" ? "" : "L");
    zarn_env_free(env);
  }
  EXPECT_EQ(header(stand_in_.seen().back(), "Authorization"), "<none>");

  std::string zmq;
  core_.routes["GET /api/agent/v1/registration/zmq"] = [&](const Seen&) { return reply(200, zmq); };
  char buffer[32];
  uint64_t length = 0;
  for (auto [body, address] : std::vector<std::pair<std::string, std::string>>{
           {R"({"addresses":[1,"a","b"],"publicKey":"k"})", "a"}, {"{}", ""}, {"", ""}}) {
    zmq = body;
    client->registration_get_zmq_gateway_address(buffer, sizeof buffer, &length);
    EXPECT_EQ(std::string(buffer), address) << body;
  }
  zmq = "[1]";
  EXPECT_EQ(
      outcome([&] { client->registration_get_zmq_gateway_public_key(buffer, sizeof buffer, &length); }).code,
      kBadResponse);

  std::string status;
  core_.routes["GET /api/agent/v1/status"] = [&](const Seen&) { return reply(200, status); };
  uint16_t upstream = 0;
  status = R"({"upstream":{"online":true,"connected":false}})";
  EXPECT_EQ(*client->get_upstream_status(&upstream), 1);
  status = R"({"upstream":{"online":false,"connected":true}})";
  EXPECT_EQ(*client->get_upstream_status(&upstream), 0x100);
  status = "{}";
  const Outcome missing = outcome([&] { client->get_upstream_status(&upstream); });
  EXPECT_EQ(missing.code, kNotRegistered);
  EXPECT_EQ(missing.what, "ovmera is not registered");
  status = R"({"upstream":{"online":1,"connected":true}})";
  EXPECT_EQ(outcome([&] { client->get_upstream_status(&upstream); }).code, kBadResponse);

  core_.routes["GET /api/agent/v1/registration"] = [](const Seen&) {
    return reply(200, R"({"cloud":true,"server":"","tenantId":"t"})");
  };
  EXPECT_FALSE(client->get_is_registered());
  EXPECT_TRUE(client->registration_is_cloud());

  zarn_proxy empty{};
  client->set_proxy_config(empty);
  EXPECT_EQ(stand_in_.seen().back().body, R"({"http":"","https":"","noProxy":""})");
  client->notify_ready(8123);
  EXPECT_EQ(stand_in_.targets().back(), "PUT /api/agent/v1/units/unit-a");
  EXPECT_EQ(stand_in_.seen().back().body, R"({"location":"http:\/\/localhost:8123"})");
}

TEST_F(ClientTest, HttpRoundtrip) {
  auto client = connected();
  int posts = 0;
  core_.routes["POST /relay"] = [&](const Seen&) {
    ++posts;
    return reply(502, R"({"debug":{"msg":"revproxy: no route"}})");
  };
  core_.routes["GET /relay"] = [](const Seen&) { return reply(502, "gateway"); };
  core_.routes["GET /denied"] = [](const Seen&) { return reply(401, R"({"code":"NOPE"})"); };

  zarn_http_request get;
  get.method = "GET";
  get.path = "/relay";
  zarn_http_response* response = nullptr;
  client->http_roundtrip(get, &response);
  EXPECT_EQ(response->status_code, 502);
  EXPECT_EQ(response->body, "gateway");
  delete response;
  EXPECT_EQ(header(stand_in_.seen().back(), "Authorization"), "Bearer " + client->token());

  zarn_http_request post = get;
  post.method = "POST";
  post.path = "/relay";
  post.header_lines = {"Authorization: mine"};
  post.policy = {1200, nullptr, nullptr};
  const Outcome refused = outcome([&] { client->http_roundtrip(post, &response); });
  EXPECT_EQ(refused.code, kServerError);
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(posts, 3);
  EXPECT_EQ(header(stand_in_.seen().back(), "Authorization"), "mine");

  get.path = "/denied";
  client->http_roundtrip(get, &response);
  EXPECT_EQ(response->status_code, 401);
  delete response;
}

// A key pair with its key set entry, and tokens signed by it.
struct Signer {
  zarn_keypair* keypair = generate_rsa_keypair();
  ~Signer() { free_keypair(keypair); }
  std::string jwk(const std::string& kid) const {
    const std::string pem = public_key_text(*keypair);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    auto part = [key](const char* name) {
      BIGNUM* number = nullptr;
      EVP_PKEY_get_bn_param(key, name, &number);
      std::string bytes(BN_num_bytes(number), '\0');
      BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
      BN_free(number);
      std::string text = base64_encode(bytes);
      for (auto& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
      while (!text.empty() && text.back() == '=') text.pop_back();
      return text;
    };
    const std::string entry = R"({"kty":"RSA","n":")" + part(OSSL_PKEY_PARAM_RSA_N) + R"(","e":")" +
                              part(OSSL_PKEY_PARAM_RSA_E) + "\"" +
                              (kid.empty() ? "" : R"(,"kid":")" + kid + "\"") + "}";
    EVP_PKEY_free(key);
    return entry;
  }
  static std::string url64(const std::string& bytes) {
    std::string text = base64_encode(bytes);
    for (auto& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
  }
  std::string token(const std::string& header, const std::string& payload) const {
    const std::string signed_part = url64(header) + "." + url64(payload);
    return signed_part + "." + url64(sign_sha256(*keypair, signed_part));
  }
};

TEST_F(ClientTest, TokenVerification) {
  auto client = connected();
  Signer ours, foreign;
  std::string keys;
  core_.routes["GET /idp/keys"] = [&](const Seen&) { return reply(200, keys); };
  static std::vector<std::string> offered;
  static size_t accept;
  auto callback = [](const char* tid, const char* rn, const char* rp, const char* role, void*) {
    offered.push_back(std::string(tid) + "|" + rn + "|" + rp + "|" + role);
    return offered.size() <= accept;
  };
  auto verify = [&](const std::string& token, size_t accepted = 100) {
    offered.clear();
    accept = accepted;
    return outcome([&] { client->verify_auth_token(token.data(), token.size(), callback, nullptr); }).code;
  };
  const std::string two =
      R"({"scope":[{"tid":"t1","role":"r1"},{"tid":"t2","rn":"n","rp":"p","role":"r2"}]})";
  keys = R"({"keys":[)" + ours.jwk("") + "," + foreign.jwk("k2") + "]}";
  EXPECT_EQ(verify(ours.token(R"({"alg":"RS256"})", two)), 0);  // no kid: the first key
  EXPECT_THAT(offered, ElementsAre("t1|||r1", "t2|n|p|r2"));
  EXPECT_EQ(verify(foreign.token(R"({"kid":"k2"})", two)), 0);
  EXPECT_EQ(verify(foreign.token("{}", two)), kBadTokenSignature);
  EXPECT_EQ(verify(ours.token(R"({"kid":"k9"})", two)), kTokenVerificationFailed);
  EXPECT_EQ(verify(ours.token("{}", two), 1), kTokenVerificationFailed);
  EXPECT_EQ(offered.size(), 2u);
  EXPECT_EQ(verify(ours.token("{}", two), 0), kTokenVerificationFailed);
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_EQ(verify(ours.token("{}", R"({"scope":[]})")), 0);
  EXPECT_TRUE(offered.empty());
  for (const char* payload : {"{}", R"({"scope":{}})", R"({"scope":[{"tid":"t"}]})"})
    EXPECT_EQ(verify(ours.token("{}", payload)), kInvalidArgument) << payload;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_EQ(verify(ours.token("{}", R"({"scope":[],"exp":)" + std::to_string(now - 120) + "}")),
            kTokenVerificationFailed);
  EXPECT_EQ(verify(ours.token("{}", R"({"scope":[],"exp":)" + std::to_string(now - 30) + "}")), 0);
  EXPECT_EQ(verify(ours.token("{}", R"({"scope":[],"nbf":)" + std::to_string(now + 120) + "}")),
            kTokenVerificationFailed);

  const std::string two_parts = ours.token("{}", "{}").substr(0, ours.token("{}", "{}").rfind('.'));
  offered.clear();
  const Outcome malformed =
      outcome([&] { client->verify_auth_token(two_parts.data(), two_parts.size(), callback, nullptr); });
  EXPECT_EQ(malformed.code, -1);
  EXPECT_EQ(malformed.what, "invalid token supplied");
  EXPECT_EQ(verify(ours.token(R"({"kid":5})", two)), -1);

  for (const char* set : {"[]", R"({"keys":{}})", R"({"keys":[]})", R"({"keys":[{"kty":"RSA"}]})"}) {
    keys = set;
    EXPECT_EQ(verify(ours.token("{}", two)), kBadResponse) << set;
  }
}

TEST_F(ClientTest, HandlesAndTheirExports) {
  EXPECT_EQ(testing::take(zarn_client_destroy(nullptr)).result_code, kNullPointer);
  EXPECT_EQ(testing::take(zarn_connect_basic("alice", "pw", nullptr)).result_code, kNullPointer);
  zarn_client handle = nullptr;
  {
    LogCapture log(kLogInf);
    for (const char* serverless : {"", "0", "yes"}) {
      ::SetEnvironmentVariableA("VELMO_SERVERLESS", serverless);
      _putenv_s("VELMO_SERVERLESS", serverless);
      ASSERT_EQ(zarn_connect_basic("alice", "pw", &handle), nullptr) << serverless;
      EXPECT_EQ(zarn_client_destroy(handle), nullptr);
    }
    _putenv_s("VELMO_SERVERLESS", "");
    EXPECT_THAT(log.lines(), Contains("level=inf; message=trying to connect using username 'alice'"));
    EXPECT_THAT(log.lines(), Contains("level=inf; message=connection succeeded"));
  }
  ASSERT_EQ(zarn_connect_basic("alice", "pw", &handle), nullptr);

  // The export takes the scope before the buffer; a short buffer gives 11 and the needed length.
  core_.routes["POST /idp/token"] = [](const Seen&) { return reply(200, R"({"access_token":"tok"})"); };
  char buffer[8];
  uint64_t length = 0;
  EXPECT_EQ(testing::take(zarn_client_get_auth_token(handle, "sc", buffer, 3, &length)).result_code,
            kBufferTooSmall);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(zarn_client_get_auth_token(handle, "sc", buffer, sizeof buffer, &length), nullptr);
  EXPECT_STREQ(buffer, "tok");
  EXPECT_THAT(stand_in_.seen().back().body, HasSubstr("&scope=sc"));

  {
    LogCapture log(kLogDbg);
    const testing::Record pubkey = testing::take(zarn_client_send_pubkey(handle, 1, 2, 3));
    EXPECT_EQ(pubkey.result_code, kNotImplemented);
    EXPECT_EQ(pubkey.text, "Methos is not implemented yet");
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_EQ(testing::take(zarn_client_notify_ready(handle, 0)).text, "port can't be 0");
  settings().unit_name.clear();
  zarn_env* env = nullptr;
  EXPECT_EQ(testing::take(zarn_client_get_env(handle, &env)).text, "unit name is not set");
  settings().unit_name = "unit-a";

  core_.routes["GET /api/agent/v1/registration"] = [](const Seen&) {
    return reply(200, R"({"cloud":true,"server":"s","tenantId":"t"})");
  };
  int32_t type = 7;
  bool registered = false;
  EXPECT_EQ(zarn_client_registration_get_server_type(handle, &type), nullptr);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(zarn_client_get_is_registered(handle, &registered), nullptr);
  EXPECT_TRUE(registered);
  EXPECT_EQ(zarn_client_unregister(handle, true), nullptr);
  EXPECT_EQ(stand_in_.targets().back(), "DELETE /api/agent/v1/registration?force=true");
  EXPECT_EQ(zarn_client_destroy(handle), nullptr);

  // A failed connect leaves the out-argument as it was.
  core_.routes["POST /idp/clients"] = [](const Seen&) { return reply(403, "{}"); };
  zarn_client untouched = reinterpret_cast<zarn_client>(&type);
  EXPECT_EQ(testing::take(zarn_connect_token("t", &untouched)).http_status, 403);
  EXPECT_EQ(untouched, reinterpret_cast<zarn_client>(&type));
}

// A unit name with a line break would add header lines beside the bearer token: refused with code 6,
// through the setter and through the variable, and nothing reaches the agent core.
TEST_F(ClientTest, UnitNameWithALineBreakIsRefused) {
  zarn_client handle = nullptr;
  ASSERT_EQ(zarn_connect_basic("alice", "pw", &handle), nullptr);
  settings().reconnection_policy = {1, nullptr, nullptr};
  const size_t sent = stand_in_.seen().size();
  for (const char* name : {"unit\r\nX-Injected: 1", "unit\n", "\runit"}) {
    const testing::Record set = testing::take(zarn_set_unit_name(name));
    EXPECT_EQ(set.result_code, kInvalidArgument) << name;
    EXPECT_EQ(settings().unit_name, "unit-a") << name;  // the old name stays

    ::SetEnvironmentVariableA("OVMERA_CONNECT_UNIT_NAME", name);
    EXPECT_EQ(testing::take(zarn_client_ping(handle)).result_code, kInvalidArgument) << name;
    EXPECT_EQ(testing::take(zarn_client_notify_ready(handle, 80)).result_code, kInvalidArgument) << name;
    zarn_client other = nullptr;
    EXPECT_EQ(testing::take(zarn_connect_token("t", &other)).result_code, kInvalidArgument) << name;
    EXPECT_EQ(other, nullptr);
  }
  EXPECT_EQ(stand_in_.seen().size(), sent);
  ::SetEnvironmentVariableA("OVMERA_CONNECT_UNIT_NAME", nullptr);
  EXPECT_EQ(zarn_set_unit_name("unit-b"), nullptr);
  EXPECT_EQ(zarn_client_ping(handle), nullptr);
  EXPECT_EQ(header(stand_in_.seen().back(), "X-Unit-Name"), "unit-b");
  EXPECT_EQ(zarn_client_destroy(handle), nullptr);
}

std::mutex g_dll_log_lock;
std::vector<std::string> g_dll_log;
void collect_dll_log(const char* line, void*) {
  std::lock_guard hold(g_dll_log_lock);
  g_dll_log.emplace_back(line);
}

// libcurl is C: an allocation that fails in the header-line or body callback ends the transfer there and
// comes back as the export's record, and the handle serves the next request as it is, with no reconnect.
TEST_F(ClientTest, TransportCallbackFailuresComeBackAsRecordsThroughTheDll) {
  testing::ZarnDll dll;
  ASSERT_TRUE(dll.loaded());
  testing::FailingAllocation allocation;
  ASSERT_TRUE(allocation.installed());
  auto set_text = [&dll](const char* setter, const char* value) {
    return dll.code(dll.get<zarn_error*(const char*)>(setter)(value));
  };
  ASSERT_EQ(set_text("zarn_set_home", home_.path().c_str()), 0);
  ASSERT_EQ(set_text("zarn_set_ipc_path", settings().ipc_path.c_str()), 0);
  ASSERT_EQ(dll.code(dll.get<zarn_error*(zarn_log_function, void*)>("zarn_set_log_function")(&collect_dll_log,
                                                                                             nullptr)),
            0);
  ASSERT_EQ(dll.code(dll.get<zarn_error*(uint32_t)>("zarn_set_log_level")(kLogWarn)), 0);
  zarn_client handle = nullptr;
  ASSERT_EQ(dll.code(dll.get<zarn_error*(const char*, const char*, zarn_client*)>("zarn_connect_basic")(
                "alice", "pw", &handle)),
            0);

  // A header line and a body of sizes of their own: their callbacks' copies are the allocations that fail.
  const std::string padding(2987, 'p');
  const std::string body(4321, 'b');
  core_.routes["GET /header"] = [&padding](const Seen&) {
    return "HTTP/1.1 200 X\r\nX-Pad: " + padding + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  };
  core_.routes["GET /body"] = [&body](const Seen&) { return reply(200, body); };
  const auto alloc = dll.get<decltype(zarn_http_request_alloc)>("zarn_http_request_alloc");
  const auto roundtrip = dll.get<decltype(zarn_client_http_roundtrip)>("zarn_client_http_roundtrip");
  const auto status_of =
      dll.get<decltype(zarn_http_response_get_status_code)>("zarn_http_response_get_status_code");
  const auto free_response = dll.get<decltype(zarn_http_response_free)>("zarn_http_response_free");
  const auto free_request = dll.get<decltype(zarn_http_request_free)>("zarn_http_request_free");
  // The request's result code and its status (0 without a response).
  auto send = [&](const char* path, size_t failing) {
    zarn_http_request* request = nullptr;
    EXPECT_EQ(dll.code(alloc("GET", path, nullptr, 0, &request)), 0);
    zarn_http_response* response = nullptr;
    allocation.arm(failing);
    const int32_t code = dll.code(roundtrip(handle, request, &response));
    EXPECT_TRUE(allocation.disarm()) << path << ": the armed allocation was not made";
    int32_t status = 0;
    if (response != nullptr) {
      EXPECT_EQ(dll.code(status_of(response, &status)), 0);
      dll.code(free_response(response));
    }
    dll.code(free_request(request));
    return std::pair(code, status);
  };
  const struct {
    const char* path;
    size_t failing;  // the callback's copy, with its terminating zero
  } cases[] = {{"/header", 7 + padding.size() + 2 + 1}, {"/body", body.size() + 1}};
  for (const auto& c : cases) {
    {
      std::lock_guard hold(g_dll_log_lock);
      g_dll_log.clear();
    }
    EXPECT_EQ(send(c.path, c.failing), std::pair(static_cast<int32_t>(kNoMemory), 0)) << c.path;
    EXPECT_EQ(send(c.path, 0), std::pair(0, 200)) << c.path;
    std::lock_guard hold(g_dll_log_lock);
    EXPECT_THAT(g_dll_log, Not(Contains(HasSubstr("connection error")))) << c.path;
  }
  EXPECT_EQ(dll.code(dll.get<zarn_error*(zarn_client)>("zarn_client_destroy")(handle)), 0);
  EXPECT_EQ(set_text("zarn_set_home", ""), 0);
}

}  // namespace
}  // namespace zarn
