// The toolkit's TLS against openssl s_server and s_client, with a PKI made by openssl req.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "peers.h"
#include "platform/http/conn.h"
#include "platform/http/tests/test_server.h"
#include "platform/io.h"
#include "sevrane/netx/httpx/client.h"
#include "sevrane/netx/httpx/tls.h"
#include "test_paths.h"

namespace sevrane::httpx {
namespace {

namespace http = platform::http;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Result;

// Directory of the generated keys and certificates. It is null until PKI::SetUp has run, so Read,
// Pin and File may be called from tests but not from static initialisers.
fs::path* pki = nullptr;

// A file that cannot be opened gives an empty string, not an error.
std::string Read(const std::string& name) {
  std::ifstream in(*pki / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Drops the trailing newline, which would otherwise end up inside a list of pins joined with "+".
// A missing pin file gives an empty string, which the client takes as no pin at all.
std::string Pin(const std::string& name) {
  std::string pin = Read(name + ".pin");
  while (!pin.empty() && pin.back() == '\n') pin.pop_back();
  return pin;
}
std::string File(const std::string& name) { return (*pki / name).string(); }

// Makes the PKI once, before the first test. FAIL leaves SetUp at once, and googletest runs no
// tests after a fatal failure in a global environment.
class PKI : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = new peers::TempDir();
    pki = new fs::path(dir->path());
    const auto made = peers::RunProgram({"bash", test_paths::Source("tests/fixtures/pki.sh"), pki->string()});
    if (made.status != 0) FAIL() << "pki.sh: " << made.out;
    // The root pool's store: the test root alone, unless a test says otherwise.
    ::setenv("SSL_CERT_FILE", File("ca.pem").c_str(), 1);
  }
  void TearDown() override {
    delete pki;
    delete dir;
  }
  peers::TempDir* dir = nullptr;
};
// Registered during static initialisation, hence before the tests are run. Googletest takes
// ownership of the environment, so nothing here deletes it.
const auto* const kPKI = ::testing::AddGlobalTestEnvironment(new PKI);

// Hands out the strings it was given, whether they are valid PEM or not, so a test can act out a
// bad source. The counter covers LoadCAs alone.
class Loader final : public TLSCertLoader {
 public:
  Loader(std::vector<std::string> cas, std::string cert = {}, std::string key = {})
      : cas_(std::move(cas)), cert_(std::move(cert)), key_(std::move(key)) {}
  Result<std::vector<std::string>> LoadCAs() override {
    ++calls;
    return cas_;
  }
  Result<std::string> LoadCertificate() override { return cert_; }
  Result<std::string> LoadPrivateKey() override { return key_; }
  // Replaces the pair without a lock, so call it only while no handshake is under way.
  void Serve(std::string cert, std::string key) {
    cert_ = std::move(cert);
    key_ = std::move(key);
  }
  // Atomic because a server asks its loader on the listener's thread while the test runs on
  // another.
  std::atomic<int> calls{0};

 private:
  std::vector<std::string> cas_;
  std::string cert_, key_;
};

// openssl s_server on a free port, answering HTTP requests with a status page.
struct SServer {
  // The port is chosen first, since members are initialised in the order of their declaration and
  // the command line needs it. The server sends leaf and intermediate but not the root, so the
  // client has to find the anchor itself. Waiting for the port keeps the first dial from being
  // refused.
  explicit SServer(std::vector<std::string> extra)
      : port(peers::FreePort()), process([&] {
          std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                           "-cert", File("leaf.pem"), "-cert_chain", File("int.pem"),
                                           "-key", File("leaf.key"), "-www"};
          argv.insert(argv.end(), extra.begin(), extra.end());
          return argv;
        }()) {
    if (!process.WaitForPort(port)) ADD_FAILURE() << "s_server did not start: " << process.Log();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  // Must stay declared before process, whose initialiser reads it.
  int port;
  peers::Background process;
};

// A client handshake with config to server, then one HTTP request; the reply's first line or the error.
std::string Exchange(const SServer& server, const TLSConfig& config) {
  const auto ctx = platform::Context::Background();
  auto conn = http::Dial(ctx, "tcp", server.Address());
  if (!conn) return conn.error().Message();
  // The handshake takes over the connection. An error at any step is returned as the outcome, also
  // from the read: under TLS 1.3 the client finishes first, so a server's refusal of its
  // certificate shows only there.
  auto tls = TLSHandshake(ctx, std::move(*conn), &config);
  if (!tls) return tls.error().Message();
  if (auto w = (*tls)->Write("GET / HTTP/1.0\r\n\r\n"); !w) return w.error().Message();
  std::string reply(64, '\0');
  auto n = (*tls)->Read(reply);
  if (!n) return n.error().Message();
  reply.resize(*n);
  // Cuts at the end of the status line; if no carriage return came, find gives npos and the whole
  // text is returned.
  return reply.substr(0, reply.find('\r'));
}

TLSConfig Verifying(std::string pins = {}) {
  TLSConfig c;
  c.VerifyHost = "localhost";
  c.PubkeySha256 = std::move(pins);
  return c;
}

TEST(ClientTLS, PinsAreCheckedAgainstTheVerifiedChainAndOneSuffices) {
  SServer server({});
  const struct {
    std::string pins;
    const char* outcome;
  } cases[] = {
      {"", "HTTP/1.0 200 ok"},
      {Pin("leaf"), "HTTP/1.0 200 ok"},
      {Pin("int"), "HTTP/1.0 200 ok"},
      {Pin("ca"), "HTTP/1.0 200 ok"},  // the anchor, which the server does not present
      {Pin("other") + "+" + Pin("leaf"), "HTTP/1.0 200 ok"},
      {Pin("other"), "httpx: peer public key mismatch"},
      {Pin("other") + "+" + Pin("other-ca"), "httpx: peer public key mismatch"},
      {std::string(64, '0'), "httpx: peer public key mismatch"},
  };
  // Pins are joined with "+", and one match with any key of the verified chain is enough:
  // "other+leaf" passes through its second entry, while two pins that both miss are refused.
  for (const auto& c : cases) EXPECT_EQ(Exchange(server, Verifying(c.pins)), c.outcome) << c.pins;
  // Without verification there is no verified chain to hold the pins against, so even a wrong pin
  // lets the connection through, and no host name is needed.
  TLSConfig no_verify;
  no_verify.NoVerify = true;
  no_verify.PubkeySha256 = Pin("other");
  EXPECT_EQ(Exchange(server, no_verify), "HTTP/1.0 200 ok") << "pins are ignored without verification";
}

TEST(ClientTLS, TrustsOnlyTheLoadersAuthoritiesOrTheRootPool) {
  SServer server({});
  // A loader gives the client certificate too; a server that does not ask for one ignores it.
  const auto loading = [](std::vector<std::string> cas) {
    return std::make_shared<Loader>(std::move(cas), Read("client.pem"), Read("client.key"));
  };
  TLSConfig config = Verifying();
  // The root pool holds the right root at this point, so the refusal shows that the loader's
  // authorities replace the pool and do not add to it.
  config.DynamicCerts = loading({Read("other-ca.pem")});
  EXPECT_NE(Exchange(server, config).find("certificate verify failed"), std::string::npos);
  // Strings without a certificate add nothing, and a loader left with none is an error, not a
  // reason to fall back on the root pool.
  config.DynamicCerts = loading({"no certificate here", ""});
  EXPECT_EQ(Exchange(server, config), "httpx: dynamic root CAs are empty");
  // One string may hold several certificates: the matching root is the second here and still
  // counts.
  auto loader = loading({Read("other-ca.pem") + Read("ca.pem")});
  config.DynamicCerts = loader;
  EXPECT_EQ(Exchange(server, config), "HTTP/1.0 200 ok");
  EXPECT_EQ(Exchange(server, config), "HTTP/1.0 200 ok");
  EXPECT_EQ(loader->calls, 2) << "the loader is asked at every connection";

  // The root pool is read once and kept until it is dropped.
  EXPECT_EQ(Exchange(server, Verifying()), "HTTP/1.0 200 ok");
  ::setenv("SSL_CERT_FILE", File("other-ca.pem").c_str(), 1);
  // The variable already names the other root, but the pool built by the connection before is
  // still in use.
  EXPECT_EQ(Exchange(server, Verifying()), "HTTP/1.0 200 ok");
  ResetRootCAPool();
  // The reset makes this connection build the pool anew, now from other-ca.pem alone.
  EXPECT_NE(Exchange(server, Verifying()).find("certificate verify failed"), std::string::npos);
  ::setenv("SSL_CERT_FILE", File("ca.pem").c_str(), 1);
  // The variable and the pool belong to the whole process, so both are put back, or later checks
  // would run against the wrong root.
  ResetRootCAPool();
  EXPECT_EQ(Exchange(server, Verifying()), "HTTP/1.0 200 ok");

  TLSConfig wrong_name = Verifying();
  wrong_name.VerifyHost = "elsewhere.test";
  EXPECT_NE(Exchange(server, wrong_name).find("certificate verify failed"), std::string::npos);
  // Neither a name nor NoVerify is set, and that is refused instead of leaving the name unchecked.
  EXPECT_EQ(Exchange(server, TLSConfig{}), "tls: no server name to verify");

  // A server under an authority the pool lacks is told apart, so that the caller can reload the pool.
  ::setenv("SSL_CERT_FILE", File("other-ca.pem").c_str(), 1);
  ResetRootCAPool();
  const auto ctx = platform::Context::Background();
  TLSConfig pooled = Verifying();
  // Calls the handshake directly, because Exchange gives back text only and platform::Is needs the
  // error itself.
  auto refused = TLSHandshake(ctx, std::move(http::Dial(ctx, "tcp", server.Address()).value()), &pooled);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(platform::Is(refused.error(), ErrUnknownAuthority)) << refused.error().Message();
  ::setenv("SSL_CERT_FILE", File("ca.pem").c_str(), 1);
  ResetRootCAPool();
}

TEST(ClientTLS, ValidateRootCAReportsWhatDoesNotParseAndTrustsTheRest) {
  const fs::path bundle = *pki / "bundle.pem";
  // The middle block is well-formed PEM around bytes that are no certificate. The stream is a
  // temporary, so the file is written and closed at the end of this statement, before
  // ValidateRootCA reads it.
  std::ofstream(bundle) << Read("other-ca.pem") << "-----BEGIN CERTIFICATE-----\nAAECAwQF\n-----END CERTIFICATE-----\n"
                        << Read("ca.pem");
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  auto invalid = ValidateRootCA();
  ASSERT_TRUE(invalid) << invalid.error().Message();
  // The length is given because the bytes start with a zero, at which a plain literal would end.
  EXPECT_EQ(*invalid, std::vector<std::string>{std::string("\x00\x01\x02\x03\x04\x05", 6)});
  SServer server({});
  // The matching root stands after the bad block, so reading went on past it.
  EXPECT_EQ(Exchange(server, Verifying()), "HTTP/1.0 200 ok");

  ::setenv("SSL_CERT_FILE", (*pki / "missing.pem").c_str(), 1);
  EXPECT_FALSE(ValidateRootCA());
  EXPECT_EQ(Exchange(server, Verifying()), "HTTP/1.0 200 ok") << "a failed rebuild keeps the pool";
  // Drops the pool that the failed rebuild had left in place, so that the next connection has to
  // build one from the missing file.
  ResetRootCAPool();
  EXPECT_NE(Exchange(server, Verifying()).find("missing.pem"), std::string::npos)
      << "a pool that cannot be built fails the connection";
  ::setenv("SSL_CERT_FILE", File("ca.pem").c_str(), 1);
  EXPECT_EQ(Exchange(server, Verifying()), "HTTP/1.0 200 ok") << "and the next connection tries again";
}

TEST(ClientTLS, ClientCertificateFromTheLoader) {
  // With "-Verify" s_server demands a client certificate and checks it against the given
  // authority; the lower-case option would merely ask for one.
  SServer server({"-Verify", "1", "-CAfile", File("ca.pem")});
  TLSConfig config = Verifying();
  config.DynamicCerts = std::make_shared<Loader>(std::vector<std::string>{Read("ca.pem")}, Read("client.pem"),
                                                 Read("client.key"));
  EXPECT_EQ(Exchange(server, config), "HTTP/1.0 200 ok");
  EXPECT_NE(Exchange(server, Verifying()), "HTTP/1.0 200 ok") << "the server requires a client certificate";
  config.DynamicCerts = std::make_shared<Loader>(std::vector<std::string>{Read("ca.pem")}, Read("client.pem"),
                                                 Read("leaf.key"));
  // Certificate and key do not belong together. rfind from position 0 tests for the prefix, as the
  // rest of the message is not fixed here.
  EXPECT_EQ(Exchange(server, config).rfind("httpx: failed to create dynamic x509 key pair: ", 0), 0u);
}

TEST(ClientTLS, VersionsBelowTheMinimumAreNotOffered) {
  SServer tls12({"-tls1_2"});
  EXPECT_EQ(Exchange(tls12, Verifying()), "HTTP/1.0 200 ok");
  TLSConfig only13 = Verifying();
  only13.MinVersion = kVersionTLS13;
  EXPECT_NE(Exchange(tls12, only13), "HTTP/1.0 200 ok");
  // OpenSSL's default security level can itself rule out TLS 1.1. Level 0 lets the server offer
  // it, so that the failure comes from what the client offers.
  SServer tls11({"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
  EXPECT_NE(Exchange(tls11, Verifying()), "HTTP/1.0 200 ok") << "nothing below TLS 1.2 by default";
}

TEST(ClientTLS, DialerNamesTheServerByTheDialledHostAndBoundsTheHandshake) {
  SServer server({});
  // VerifyHost stays empty: the dialer fills in the name for each connection.
  TLSConfig config;
  config.PubkeySha256 = Pin("leaf");
  auto settings = MakeTLSClientConfig(config);
  ASSERT_TRUE(settings);
  auto tls = http::NewTLSClientContext(*settings);
  ASSERT_TRUE(tls);
  StdDialer dialer(5s, *tls, "", nullptr);
  const auto ctx = platform::Context::Background();
  EXPECT_TRUE(dialer.Dial(ctx, "tcp", "localhost:" + std::to_string(server.port))) << "the name is the host alone";
  EXPECT_TRUE(dialer.Dial(ctx, "tcp", server.Address())) << "an address is checked against the certificate's IP";
  auto mismatch = dialer.Dial(ctx, "tcp", "[::1]:" + std::to_string(server.port));
  EXPECT_FALSE(mismatch) << "the server does not listen there, nor would ::1 match";
  StdDialer named(5s, *tls, "localhost", nullptr);
  EXPECT_TRUE(named.Dial(ctx, "tcp", server.Address()));

  // A peer that accepts but never answers the client hello.
  auto silent = http::ListenTCP("127.0.0.1:0");
  ASSERT_TRUE(silent);
  // Nobody calls Accept on this listener, but the kernel completes the TCP connection from the
  // backlog. The dial therefore succeeds and the handshake is what waits, until the 300 ms run
  // out; the 5 s below leave room for a busy machine.
  StdDialer bounded(300ms, *tls, "localhost", nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(bounded.Dial(ctx, "tcp", (*silent)->Addr()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Our listener, answering each connection with one line; openssl s_client is the client.
class Listener {
 public:
  // SetupServerTLSEx puts a TLS listener in place of the plain one. If that fails, setup holds the
  // error for the test and no thread is started.
  explicit Listener(const ServerTLSConfig& config) {
    auto l = http::ListenTCP("127.0.0.1:0");
    EXPECT_TRUE(l);
    listener_ = std::move(*l);
    setup = SetupServerTLSEx(listener_, config);
    port = std::stoi(listener_->Addr().substr(listener_->Addr().rfind(':') + 1));
    if (!setup) return;
    thread_ = std::thread([this] {
      // Serves one connection after another until Accept fails. Results of the read and the writes
      // are dropped, because tests connect again after a refused handshake and the loop must
      // survive it. Closing each connection also ends s_client, which with "-quiet" does not stop
      // at the end of its input.
      while (auto conn = listener_->Accept()) {
        std::string buf(64, '\0');
        (void)(*conn)->Read(buf);
        (void)(*conn)->Write("hello from the listener\n");
        (void)(*conn)->Close();
      }
    });
  }
  // Closing comes first, since it is what makes Accept fail and the loop end; joining before that
  // would wait for ever. No thread exists when the setup failed.
  ~Listener() {
    (void)listener_->Close();
    if (thread_.joinable()) thread_.join();
  }
  // s_client's output (with its errors) and whether it got the listener's line.
  bool Connect(std::vector<std::string> args, std::string* output = nullptr) const {
    // s_client reads the root pool's variable too; it gets its authorities from -CAfile alone.
    std::vector<std::string> argv = {"env", "-u", "SSL_CERT_FILE", "openssl", "s_client", "-quiet", "-connect",
                                     "127.0.0.1:" + std::to_string(port), "-servername", "localhost",
                                     "-verify_hostname", "localhost", "-verify_return_error", "-CAfile",
                                     File("ca.pem")};
    // The caller's arguments come last, so that a repeated option such as "-CAfile" replaces the
    // one given above.
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = peers::RunProgram(argv, "ping\n");
    if (output != nullptr) *output = run.out;
    // Judged by the listener's line and not by the exit status: it arrives only when both sides
    // have accepted the handshake.
    return run.out.find("hello from the listener") != std::string::npos;
  }
  platform::Result<void> setup;
  int port = 0;
  std::unique_ptr<http::Listener> listener_;

 private:
  std::thread thread_;
};

TEST(ServerTLS, OffersOnlyTheNistCurvesAndTls12AtLeast) {
  ServerTLSConfig config;
  // The chain and not the leaf alone, because s_client is given just the root and needs the
  // intermediate from the server.
  config.CertPEM = Read("chain.pem");
  config.KeyPEM = Read("leaf.key");
  Listener listener(config);
  ASSERT_TRUE(listener.setup) << listener.setup.error().Message();
  std::string out;
  EXPECT_TRUE(listener.Connect({}, &out)) << out;
  for (const char* group : {"P-256", "P-384", "P-521"}) EXPECT_TRUE(listener.Connect({"-groups", group})) << group;
  // The client offers this one group, so the two sides have none in common.
  EXPECT_FALSE(listener.Connect({"-groups", "X25519"}));
  // Level 0 lets the client offer TLS 1.1, which leaves the refusal to the server. The next
  // connection shows that the listener goes on after refusals.
  EXPECT_FALSE(listener.Connect({"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}));
  EXPECT_TRUE(listener.Connect({"-tls1_2"}));
}

TEST(ServerTLS, FromCertificateAndBadKeyPairs) {
  auto l = http::ListenTCP("127.0.0.1:0");
  ASSERT_TRUE(l);
  // Kept for comparing identities: a failed setup must leave the same object in place, a
  // successful one puts another there.
  http::Listener* before = l->get();
  auto bad = SetupServerTLSFromCertificate(*l, Read("chain.pem"), Read("other.key"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("httpx: cannot load x509 key pair, error: ", 0), 0u) << bad.error().Message();
  EXPECT_EQ(l->get(), before) << "the listener is left as it was";
  ASSERT_TRUE(SetupServerTLSFromCertificate(*l, Read("chain.pem"), Read("leaf.key")));
  EXPECT_NE(l->get(), before);
  (void)(*l)->Close();
}

TEST(ServerTLS, LoaderGivesTheMaterialAtEveryClientHello) {
  // The loader's authorities serve here to check client certificates, while its chain and key are
  // what the server presents.
  auto loader = std::make_shared<Loader>(std::vector<std::string>{Read("ca.pem")}, Read("chain.pem"), Read("leaf.key"));
  ServerTLSConfig config;
  config.DynamicCerts = loader;
  config.VerifyClient = true;
  Listener listener(config);
  ASSERT_TRUE(listener.setup) << listener.setup.error().Message();
  const std::vector<std::string> client = {"-cert", File("client.pem"), "-key", File("client.key")};
  std::string out;
  EXPECT_TRUE(listener.Connect(client, &out)) << out;
  EXPECT_FALSE(listener.Connect({})) << "a client certificate is required";
  EXPECT_FALSE(listener.Connect({"-cert", File("other.pem"), "-key", File("other.key")}))
      << "and must come from the loader's authorities";

  // Swaps the pair under the running listener; the next handshake must already present the new
  // one.
  loader->Serve(Read("other-chain.pem"), Read("other.key"));
  EXPECT_FALSE(listener.Connect(client)) << "the new certificate is not under the client's root";
  std::vector<std::string> other_root = client;
  // Only the client's view of the server changes. Its own certificate is still checked against the
  // loader's ca.pem, so the connection succeeds.
  other_root.insert(other_root.end(), {"-CAfile", File("other-ca.pem")});
  EXPECT_TRUE(listener.Connect(other_root, &out)) << out;

  loader->Serve(Read("chain.pem"), Read("other.key"));
  EXPECT_FALSE(listener.Connect(client)) << "a pair that does not load fails that handshake";

  // With no usable authority, client certificates could not be checked, and this is reported at
  // setup and not at the first handshake.
  auto empty = std::make_shared<Loader>(std::vector<std::string>{"nothing"}, Read("chain.pem"), Read("leaf.key"));
  auto l = http::ListenTCP("127.0.0.1:0");
  ASSERT_TRUE(l);
  config.DynamicCerts = empty;
  auto failed = SetupServerTLSEx(*l, config);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "httpx: dynamic root CAs are empty");
  (void)(*l)->Close();
}

}  // namespace
}  // namespace sevrane::httpx

namespace sevrane::httpx {
namespace {

// An HTTPS server of the platform on our TLS listener; "/slow" answers after a second.
struct HTTPSServer {
  // The listener is wrapped in TLS first and its port read before the move, which leaves l empty.
  HTTPSServer() {
    auto l = http::ListenTCP("127.0.0.1:0");
    EXPECT_TRUE(SetupServerTLSFromCertificate(*l, Read("chain.pem"), Read("leaf.key")));
    port = std::stoi((*l)->Addr().substr((*l)->Addr().rfind(':') + 1));
    server = std::make_unique<http::testing::TestServer>(
        http::ServerConfig{.handler = [](http::ResponseWriter& w, http::Request& r) {
          if (r.url.path == "/slow") std::this_thread::sleep_for(1s);
          (void)w.Write("hi");
        }},
        std::move(*l));
  }
  std::string URL(const std::string& host, const std::string& path = "/") const {
    return "https://" + host + ":" + std::to_string(port) + path;
  }
  int port = 0;
  std::unique_ptr<http::testing::TestServer> server;
};

// Gives status and body as one string, such as "200 hi", or the error's message; a body that
// cannot be read shows as "?".
std::string Get(http::Client& client, const std::string& url) {
  auto resp = client.Get(platform::Context::Background(), url);
  if (!resp) return resp.error().Message();
  return std::to_string(resp->status_code) + " " + platform::io::ReadAll(*resp->body).value_or("?");
}

TEST(Clients, NewClientVerifiesWithTheRootPoolOrTheLoaderAndChecksPins) {
  HTTPSServer server;
  // An empty TLSConfig, which the bare handshake refuses for want of a name, works here because
  // the client takes the name from the URL.
  auto plain = NewClient(ClientConfig{.Timeout = 5s, .TLSConfig = TLSConfig{}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(Get(**plain, server.URL("localhost")), "200 hi") << "the root pool holds the test root";

  TLSConfig loaded = Verifying(Pin("ca"));
  loaded.DynamicCerts = std::make_shared<Loader>(std::vector<std::string>{Read("ca.pem")}, Read("client.pem"),
                                                 Read("client.key"));
  auto pinned = NewClient(ClientConfig{.Timeout = 5s, .TLSConfig = loaded});
  EXPECT_EQ(Get(**pinned, server.URL("127.0.0.1")), "200 hi") << "VerifyHost names the server";

  auto mismatch = NewClient(ClientConfig{.Timeout = 5s, .TLSConfig = Verifying(Pin("other"))});
  // Searched for within the message, so that text the client puts around it does not matter.
  EXPECT_NE(Get(**mismatch, server.URL("localhost")).find("httpx: peer public key mismatch"), std::string::npos);

  auto defaults = NewClient();
  ASSERT_TRUE(defaults);
  EXPECT_EQ(Get(**defaults, server.URL("localhost")), "200 hi") << "the platform's own roots are the same store";
}

TEST(Clients, TimeOutsBoundTheRequest) {
  HTTPSServer server;
  auto quick = NewClient(ClientConfig{.Timeout = 200ms, .TLSConfig = TLSConfig{}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(Get(**quick, server.URL("localhost", "/slow")), "200 hi");
  // The limit lies below the second that "/slow" takes, so passing it shows that the client gave
  // up and did not wait for the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);

  auto ex = NewClientEx(ClientConfigEx{});
  ASSERT_TRUE(ex);
  // The reply takes one second, so this shows that the default allows at least that long.
  EXPECT_EQ(Get(**ex, server.URL("localhost", "/slow")), "200 hi") << "30 s by default";
}

TEST(Clients, DialTLSContextMakesTheConnectionsWithinTheHeaderTimeOut) {
  HTTPSServer server;
  std::atomic<int> dials{0};
  ClientConfigEx config;
  config.ResponseHeaderTimeout = 3s;
  // The hook returns a connection on which TLS is already set up, so the checks are those of its
  // own config, with "localhost" as the name although the URL has the address.
  config.DialTLSContext = [&](const platform::Context& ctx, std::string_view network, std::string_view address)
      -> Result<std::unique_ptr<http::Conn>> {
    ++dials;
    // The hook sets no deadline itself; it arrives with the context it is called with.
    EXPECT_TRUE(ctx.Deadline().has_value());
    auto conn = PLATFORM_TRY(http::Dial(ctx, network, address));
    TLSConfig tls = Verifying();
    return TLSHandshake(ctx, std::move(conn), &tls);
  };
  auto client = NewClientEx(config);
  ASSERT_TRUE(client);
  EXPECT_EQ(Get(**client, server.URL("127.0.0.1")), "200 hi");
  // Get read the first body to its end, which frees the connection for this second request.
  EXPECT_EQ(Get(**client, server.URL("127.0.0.1")), "200 hi");
  EXPECT_EQ(dials, 1) << "the connection is kept and used again";
}

}  // namespace
}  // namespace sevrane::httpx
