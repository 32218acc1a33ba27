// Failed outgoing requests of the platform client, classified against real peers: openssl s_server with
// the test PKI (unknown authority, expired, wrong host), a closed loopback port and an unresolvable name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "ovmera/internal/errors/errors.h"
#include "peer.h"
#include "platform/http/client.h"
#include "platform/io.h"
#include "test_paths.h"

namespace ovmera::errors {
namespace {

namespace http = platform::http;
namespace testing_ = platform::http::testing;

// The certificates are made once for the whole suite and shared through the static dir_, while
// each test starts the servers it needs.
class RequestErrorsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_::TempDir();
    const std::string fixtures = test_paths::Source("tests/fixtures/");
    for (const char* script : {"pki.sh", "expired-cert.sh"}) {
      const auto made = testing_::RunProgram({"bash", fixtures + script, dir_->path()});
      // Without the certificates each test would fail for an unrelated reason, so the script's own
      // output is shown here.
      ASSERT_EQ(made.status, 0) << script << ": " << made.out;
    }
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string File(const std::string& name) { return dir_->path() + "/" + name; }

  // openssl s_server presenting certificate (signed by the chain's intermediate when given).
  struct Server {
    Server(const std::string& cert, const std::string& key, const std::string& chain)
        : port(testing_::FreePort()), process([&] {
            // -www makes s_server answer a GET with a status page, so a request that passes
            // verification succeeds.
            std::vector<std::string> argv = {
                "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                "-cert",   File(cert), "-key",    File(key),
                "-www",    "-quiet"};
            // The client trusts the root alone; the intermediate has to come from the server for
            // the chain to be built.
            if (!chain.empty()) argv.insert(argv.end(), {"-cert_chain", File(chain)});
            return argv;
          }()) {
      // Waiting here keeps a slow start from looking like a refused connection in the tests.
      if (!process.WaitForPort(port)) ADD_FAILURE() << "s_server did not start: " << process.Log();
    }
    // Must stay declared before process: members are initialized in the order of declaration, and
    // the lambda that builds the arguments reads port.
    int port;
    testing_::Background process;
  };

  // GET url through a client trusting the test root, verifying server_name when given.
  static std::optional<Error> Get(const std::string& url, const std::string& server_name = {}) {
    std::ifstream in(File("ca.pem"));
    http::TLSClientConfig tls{.server_name = server_name,
                              .root_cas = {std::string(std::istreambuf_iterator<char>(in), {})}};
    auto context = http::NewTLSClientContext(tls);
    EXPECT_TRUE(context) << context.error().Message();
    http::Client client(http::NewTransport({.tls = *context}), {.timeout = std::chrono::seconds(10)});
    auto resp = client.Get(platform::Context::Background(), url);
    if (!resp) return resp.error();
    (void)platform::io::ReadAll(*resp->body);
    return std::nullopt;
  }

  // Passes the error through HandleRequestError and returns the code of the domain error found in
  // it. The message must stay the same and the status must be 500. "unchanged" stands for an error
  // that got no code, and it equals none of the expected codes.
  static std::string Code(const Error& err) {
    const Error handled = HandleRequestError(err);
    EXPECT_EQ(handled.Message(), err.Message());
    const domainError* link = FindDomainError(handled);
    if (link == nullptr) return "unchanged";
    EXPECT_EQ(HTTPStatus(handled), 500);
    return link->model().Code;
  }

  static testing_::TempDir* dir_;
};

testing_::TempDir* RequestErrorsTest::dir_ = nullptr;

TEST_F(RequestErrorsTest, CertificateFailures) {
  const Server good("leaf.pem", "leaf.key", "int.pem");
  const Server other("other.pem", "other.key", "");
  const Server expired("expired.pem", "expired.key", "int.pem");
  const auto url = [](const Server& s) { return "https://localhost:" + std::to_string(s.port) + "/"; };

  // The control case: root, chain and server work together, so the failures below come from the
  // one thing each case changes.
  EXPECT_FALSE(Get(url(good)));
  struct Case {
    const char* name;
    const Server& server;
    const char* server_name;
    const char* code;
  };
  // The last case breaks two rules at once and fixes which is reported: expiry wins over the wrong
  // host. Cases refer to the servers above, which have to outlive them.
  const Case cases[] = {
      {"unknown authority", other, "", "UNKNOWN_CA"},
      {"expired", expired, "", "CERTIFICATE_EXPIRED"},
      {"wrong host", good, "wrong.test", "BAD_CERTIFICATE"},
      {"expired for the wrong host", expired, "wrong.test", "CERTIFICATE_EXPIRED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The connection still goes to localhost; server_name only changes the name that the
    // certificate is checked against.
    const auto err = Get(url(c.server), c.server_name);
    ASSERT_TRUE(err);
    EXPECT_EQ(Code(*err), c.code) << err->Message();
    EXPECT_TRUE(IsCertificateError(*err));
  }
}

TEST_F(RequestErrorsTest, NetworkFailures) {
  // Nothing listens on the port just found to be free, so the connection is refused. Plain http
  // keeps TLS out of it.
  const auto refused = Get("http://127.0.0.1:" + std::to_string(testing_::FreePort()) + "/");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(IsConnectionRefused(*refused)) << refused->Message();
  EXPECT_TRUE(platform::Is(*refused, http::ErrConnectionRefused));
  EXPECT_EQ(Code(*refused), "NETWORK_ERROR");

  // The .invalid domain is reserved and never resolves, so the lookup fails whatever the network.
  const auto unresolvable = Get("http://no-such-host.invalid/");
  ASSERT_TRUE(unresolvable);
  EXPECT_TRUE(IsDNSLookupError(*unresolvable)) << unresolvable->Message();
  EXPECT_EQ(Code(*unresolvable), "DNS_LOOKUP_ERROR");
}

}  // namespace
}  // namespace ovmera::errors
