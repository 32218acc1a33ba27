// The local server as outside clients meet it: curl over TCP, the local socket and HTTPS, openssl s_client
// for the TLS floor and key exchange.
#include "ovmera/internal/comm/server.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ovmera/internal/comm/tests/server_fixture.h"
#include "ovmera/internal/x/contextx/contextx.h"
#include "platform/http/tests/test_certs.h"
#include "platform/uuid.h"

namespace ovmera::comm {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;
using testing::ServerFixture;
using testing::Shell;

std::string HostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

TEST(HTTPServerAddresses, BindFillsInfo) {
  ServerFixture f;
  const std::string host = HostName();
  struct Case {
    std::string http, https;
    std::string wantHTTPPrefix, wantHTTPSPrefix;  // the port follows (a system-chosen one)
  } cases[] = {
      {":0", "", "http://" + host + ":", ""},
      {"0.0.0.0:0", "", "http://" + host + ":", ""},
      {"127.0.0.1:0", ":9443", "http://127.0.0.1:", ""},  // an HTTPS address without host: HTTPS off
      {"[::1]:0", "", "http://[::1]:", ""},
      {"localhost", "", "http://127.0.0.1:", ""},  // no port: one the system picks
      {"127.0.0.1:0", "0.0.0.0:0", "http://127.0.0.1:", "https://0.0.0.0:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.http + " " + c.https);
    auto cfg = f.Config();
    cfg.HTTPAddress = c.http;
    cfg.HTTPSAddress = c.https;
    auto s = NewHTTPServer(cfg);
    ASSERT_TRUE(s) << s.error().Message();
    ASSERT_TRUE((*s)->Bind());
    const ServerInfo info = (*s)->Info();
    EXPECT_EQ(info.HttpUrl.rfind(c.wantHTTPPrefix, 0), 0u) << info.HttpUrl;
    EXPECT_NE(info.HttpUrl.substr(c.wantHTTPPrefix.size()), "0");
    EXPECT_EQ(info.HttpsUrl.substr(0, c.wantHTTPSPrefix.size()), c.wantHTTPSPrefix);
    if (c.wantHTTPSPrefix.empty()) {
      EXPECT_EQ(info.HttpsUrl, "");
    }
    EXPECT_EQ(info.IpcPath, R"(\\.\pipe\)" + f.ipcName);
    EXPECT_EQ(info.HttpUrl, (*s)->Location());
  }
}

TEST(HTTPServerAddresses, Refusals) {
  ServerFixture f;
  auto cfg = f.Config();
  cfg.HTTPAddress = "1.2.3.4:x";
  auto bad = NewHTTPServer(cfg);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("invalid http listening address: invalid address format: ", 0), 0u)
      << bad.error().Message();
  cfg.HTTPAddress = "127.0.0.1:0";
  cfg.HTTPSAddress = "[::1";
  EXPECT_EQ(NewHTTPServer(cfg).error().Message().rfind("invalid https listening address: ", 0), 0u);
  cfg.HTTPSAddress.clear();
  cfg.ServerLogger = nullptr;
  EXPECT_EQ(NewHTTPServer(cfg).error().Message(), "nil logger");
  cfg = f.Config();
  cfg.Connections = nullptr;
  EXPECT_EQ(NewHTTPServer(cfg).error().Message(), "nil connection manager");

  // A port in use: the service does not start.
  auto first = NewHTTPServer(f.Config());
  ASSERT_TRUE(first && (*first)->Bind());
  cfg = f.Config();
  cfg.HTTPAddress = (*first)->Location().substr(std::string("http://").size());
  cfg.NoLocal = true;
  auto second = NewHTTPServer(cfg);
  ASSERT_TRUE(second);
  auto busy = (*second)->Bind();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().Message().rfind("resource is busy: ", 0), 0u) << busy.error().Message();
}

TEST(HTTPServerServe, EntryAcrossListeners) {
  ServerFixture f;
  const auto before = std::chrono::system_clock::now();
  auto s = PLATFORM_TRY_OR_FAIL(NewHTTPServer(f.Config()));
  const auto after = std::chrono::system_clock::now();
  s->router().Get("/id", [](http::ResponseWriter& w, http::Request& r) {
    const std::uint64_t* id = x::contextx::RequestID(r.ctx);
    (void)w.Write(std::to_string(id ? *id : 0) + " " + r.remote_addr);
  });
  s->router().Get("/boom",
                  [](http::ResponseWriter&, http::Request&) -> void { throw std::runtime_error("boom"); });
  ASSERT_TRUE(s->Bind());
  ASSERT_TRUE(s->ServeAsync());
  const std::string tcp = s->Location();
  const std::string sock = "--unix-socket " + f.SocketPath() + " http://local";

  // Consecutive ids across listeners, the first one the construction time plus one.
  const auto one = Shell("curl -s " + tcp + "/id");
  const auto two = Shell("curl -s " + sock + "/id");
  const std::uint64_t first = std::stoull(one.out), second = std::stoull(two.out);
  EXPECT_EQ(second, first + 1);
  const auto ns = [](auto t) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  };
  EXPECT_GT(first, ns(before));
  EXPECT_LE(first, ns(after) + 1);

  // Every local-socket connection has a UUID of its own; requests on one connection share it.
  const auto pair = Shell("curl -s -w '\\n' " + sock + "/id " + sock + "/id");  // one connection
  const auto other = Shell("curl -s " + sock + "/id");
  const auto uuidOf = [](const std::string& line) { return line.substr(line.find(' ') + 1, 36); };
  const auto nl = pair.out.find('\n');
  ASSERT_NE(nl, std::string::npos) << pair.out;
  EXPECT_EQ(uuidOf(pair.out), uuidOf(pair.out.substr(nl + 1)));
  EXPECT_NE(uuidOf(pair.out), uuidOf(other.out));
  EXPECT_TRUE(platform::ParseUUID(uuidOf(other.out))) << other.out;
  EXPECT_EQ(uuidOf(other.out)[14], '1');  // version 1

  // OPTIONS anywhere: 204; unknown paths and CONNECT go to the routing proxy; a known path with another
  // method: 405 without body; no Strict-Transport-Security without HTTPS.
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' -X OPTIONS " + tcp + "/nowhere").out, "204");
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' " + tcp + "/.apn").out, "404");
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' -X DELETE " + tcp + "/id").out, "405");
  EXPECT_EQ(Shell("curl -s " + tcp + "/.apn").out,
            R"({"domain":"AGENT_CORE","code":"NOT_FOUND","debug":{"msg":"proxy: unknown route /.apn"}})");

  // A throwing handler: 500 with the error body, and serving goes on.
  const auto boom = Shell("curl -s -i " + tcp + "/boom");
  EXPECT_NE(boom.out.find("HTTP/1.1 500"), std::string::npos) << boom.out;
  EXPECT_NE(boom.out.find(R"({"domain":"AGENT_CORE","code":"INTERNAL_ERROR","debug":{"msg":"boom"}})"),
            std::string::npos)
      << boom.out;
  EXPECT_EQ(boom.out.find("Strict-Transport-Security"), std::string::npos);
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' " + tcp + "/id").out, "200");

  s->Shutdown(platform::Context::Background());
  EXPECT_TRUE(f.logger->has("INFO tcp http server shutdown"));
  EXPECT_TRUE(f.logger->has("INFO local http server shutdown"));
}

// On a fresh machine nobody has made the pipe folder: the server makes it and serves the local socket.
TEST(HTTPServerServe, MakesAMissingPipeFolder) {
  ServerFixture f;
  const auto folder = f.dir / "fresh" / "pipes";
  ::setenv("DIRLINK_PIPE_DIR", folder.c_str(), 1);
  auto s = PLATFORM_TRY_OR_FAIL(NewHTTPServer(f.Config()));
  ASSERT_TRUE(s->Bind());
  ASSERT_TRUE(s->ServeAsync());
  EXPECT_EQ(s->Info().IpcPath, "\\\\.\\pipe\\" + f.ipcName);
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' --unix-socket " + (folder / f.ipcName).string() +
                  " http://local/x")
                .out,
            "404");
  s->Shutdown(platform::Context::Background());
  f.RestorePipeDir();
}

TEST(HTTPServerServe, WithoutLocalSocketAndShortShutdown) {
  ServerFixture f;
  // A pipe folder that others may write is refused: anyone could have put a socket of their own there.
  const auto shared = f.dir / "shared";
  std::filesystem::create_directories(shared);
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  ::setenv("DIRLINK_PIPE_DIR", shared.c_str(), 1);
  auto s = PLATFORM_TRY_OR_FAIL(NewHTTPServer(f.Config()));
  std::atomic<bool> entered = false, left = false;
  s->router().Get("/slow", [&](http::ResponseWriter& w, http::Request&) {
    entered = true;
    std::this_thread::sleep_for(500ms);
    (void)w.Write("late");
    left = true;
  });
  ASSERT_TRUE(s->Bind());
  f.RestorePipeDir();
  EXPECT_EQ(s->Info().IpcPath, "");
  EXPECT_TRUE(f.logger->has("WARN local bind error: pipe folder " + shared.string() + " can be written by others"));
  ASSERT_TRUE(s->ServeAsync());
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' " + s->Location() + "/x").out, "404");

  // A request in flight outlives a short deadline: that server's shutdown is an error, the rest goes on.
  std::thread client([&] { Shell("curl -s " + s->Location() + "/slow"); });
  while (!entered) std::this_thread::sleep_for(5ms);
  auto [deadline, cancel] = platform::WithTimeout(platform::Context::Background(), 100ms);
  s->Shutdown(deadline);
  cancel();
  client.join();
  while (!left) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(f.logger->has("ERROR tcp http server shutdown error: "));
  EXPECT_FALSE(f.logger->has("local http server shutdown"));
}

TEST(HTTPServerTLS, HTTPSAndMutualTLS) {
  ServerFixture f;
  const auto ca = http::testing::MakeCA("test ca");
  const auto leaf = http::testing::MakeLeaf(ca, "localhost", {"localhost", "127.0.0.1"});
  const auto client = http::testing::MakeLeaf(ca, "client", {"client"});
  const std::string caFile = f.Write("ca.pem", ca.cert_pem), certFile = f.Write("cert.pem", leaf.cert_pem),
                    keyFile = f.Write("key.pem", leaf.key_pem);
  const std::string clientCert = f.Write("client.pem", client.cert_pem),
                    clientKey = f.Write("client.key", client.key_pem);

  for (const bool mutual : {false, true}) {
    SCOPED_TRACE(mutual ? "mutual" : "server only");
    auto cfg = f.Config();
    cfg.HTTPSAddress = "127.0.0.1:0";
    cfg.ServerTLS.Mutual = mutual;
    cfg.ServerTLS.MinVersion = 0x0301;  // the configured floor counts only with mutual TLS
    cfg.ServerTLS.Certs = std::make_shared<FileTLSCertLoader>(keyFile, certFile, caFile);
    auto s = PLATFORM_TRY_OR_FAIL(NewHTTPServer(cfg));
    s->router().Get("/ok", [&](http::ResponseWriter& w, http::Request& r) {
      ctx c(&r);
      s->reply(c, w, 200, jsonOf(std::map<std::string, int>{{"a", 1}}));
    });
    ASSERT_TRUE(s->Bind());
    ASSERT_TRUE(s->ServeAsync());
    const std::string url = s->SecureLocation();
    const std::string hostPort = url.substr(std::string("https://").size());
    const std::string creds = mutual ? " --cert " + clientCert + " --key " + clientKey : "";

    const auto ok = Shell("curl -s -i --cacert " + caFile + creds + " " + url + "/ok");
    EXPECT_NE(ok.out.find("HTTP/1.1 200"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("Strict-Transport-Security: max-age=63072000; includeSubDomains"),
              std::string::npos);
    EXPECT_NE(ok.out.find(R"({"a":1})"), std::string::npos);
    // HSTS on every reply once HTTPS is on, whatever the listener.
    const auto plain = Shell("curl -s -i " + s->Location() + "/ok");
    EXPECT_NE(plain.out.find("Strict-Transport-Security"), std::string::npos);

    if (mutual) {
      EXPECT_NE(Shell("curl -s -o /dev/null --cacert " + caFile + " " + url + "/ok").code,
                0);  // no client cert
    } else {
      // TLS 1.1 is refused even though the configured floor is TLS 1.0.
      const auto old =
          Shell("openssl s_client -connect " + hostPort + " -tls1_1 -CAfile " + caFile + " </dev/null 2>&1");
      EXPECT_NE(old.out.find("Cipher is (NONE)"), std::string::npos) << old.out;
      const auto x25519 = Shell("openssl s_client -connect " + hostPort + " -groups X25519 -CAfile " +
                                caFile + " </dev/null 2>&1");
      EXPECT_NE(x25519.out.find("Cipher is (NONE)"), std::string::npos) << x25519.out;
      const auto modern =
          Shell("openssl s_client -connect " + hostPort + " -CAfile " + caFile + " </dev/null 2>&1");
      EXPECT_EQ(modern.out.find("Cipher is (NONE)"), std::string::npos) << modern.out;
      EXPECT_NE(modern.out.find("Verify return code: 0 (ok)"), std::string::npos);
    }
    s->Shutdown(platform::Context::Background());
    EXPECT_TRUE(f.logger->has("INFO tls http server shutdown"));
  }
}

}  // namespace
}  // namespace ovmera::comm
