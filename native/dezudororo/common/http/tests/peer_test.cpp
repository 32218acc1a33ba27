// The transport against a loopback HTTP server (python3 on the Linux side).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dezudororo/common/http/include/http/curl_transport.h"
#include "peer.h"

namespace {

using HttpPeer::Der;
using HttpPeer::PkiFile;
using HttpPeer::PkiPath;


class PeerTest : public testing::Test {
 protected:
  static std::string Body(const Http::TransportResult& result) {
    return std::string(result.body.begin(), result.body.end());
  }

  std::shared_ptr<Http::Curl::GlobalOptions> options_ = std::make_shared<Http::Curl::GlobalOptions>();
  Http::Curl::TransportFactory factory_{options_};
  const int* ports_ = HttpPeer::g_ports;
};

Http::TransportRequest WithBody(const std::string& path, const std::string& body) {
  Http::TransportRequest request{.path = path};
  request.body.assign(body.begin(), body.end());
  return request;
}

TEST_F(PeerTest, EveryOperationSendsItsMethodAndBody) {
  auto transport = factory_.CreateTransport({"http://127.0.0.1", ports_[0], false}, Http::BasicCredentials{});
  struct Case {
    const char* method;
    Http::TransportResult (Http::Transport::*operation)(const Http::TransportRequest&);
    const char* body;
    const char* sent_length;  // the Content-Length the server saw
  };
  const Case cases[] = {
      {"GET", &Http::Transport::Get, "ignored", "none"},
      {"POST", &Http::Transport::Post, "abc", "3"},
      {"POST", &Http::Transport::Post, "", "0"},
      {"PUT", &Http::Transport::Put, "", "0"},
      {"PUT", &Http::Transport::Put, "xyz", "3"},
      {"DELETE", &Http::Transport::Delete, "", "none"},
      {"DELETE", &Http::Transport::Delete, "d", "1"},
      {"PATCH", &Http::Transport::Patch, "p", "1"},
      {"OPTIONS", &Http::Transport::Options, "ignored", "none"},
  };
  for (const Case& c : cases) {
    Http::TransportRequest request = WithBody("/echo", c.body);
    request.headers["X-Test"] = "yes";
    const Http::TransportResult result = ((*transport).*c.operation)(request);
    const std::string body = Body(result);
    EXPECT_EQ(result.status, 200) << c.method;
    EXPECT_NE(body.find(std::string("method: ") + c.method + "\n"), std::string::npos) << body;
    EXPECT_NE(body.find(std::string("content-length: ") + c.sent_length + "\n"), std::string::npos)
        << c.method << " " << body;
    EXPECT_NE(body.find("X-Test: yes\n"), std::string::npos) << body;
    EXPECT_EQ(result.status_line, "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(result.server.port, ports_[0]);
  }
  const Http::TransportResult head = transport->Head({.path = "/echo"});
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

TEST_F(PeerTest, ErrorStatusesAreResults) {
  auto transport = factory_.CreateTransport({"127.0.0.1", ports_[0], false}, Http::BasicCredentials{});
  for (int status : {404, 500}) {
    const Http::TransportResult result = transport->Get({.path = "/status/" + std::to_string(status)});
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(Body(result), "status " + std::to_string(status));
  }
}

TEST_F(PeerTest, QueryCredentialsAndRepeatedHeaders) {
  auto token = factory_.CreateTransport({"http://127.0.0.1/", ports_[0], false}, Http::TokenCredentials{"Bearer", "t0k"});
  Http::TransportRequest request{.path = "/echo"};
  request.query = {{"b", "2 3"}, {"a", "1"}};
  std::string body = Body(token->Get(request));
  EXPECT_NE(body.find("path: /echo?a=1&b=2%203\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Authorization: Bearer t0k\n"), std::string::npos) << body;

  auto basic = factory_.CreateTransport({"http://127.0.0.1", ports_[0], false}, Http::BasicCredentials{L"user", L"pw"});
  body = Body(basic->Get({.path = "/echo"}));
  EXPECT_NE(body.find("Authorization: Basic dXNlcjpwdw==\n"), std::string::npos) << body;

  auto none = factory_.CreateTransport({"http://127.0.0.1", ports_[0], false}, Http::BasicCredentials{});
  EXPECT_EQ(Body(none->Get({.path = "/echo"})).find("Authorization"), std::string::npos);
  const Http::TransportResult headers = none->Get({.path = "/headers"});
  EXPECT_EQ(headers.headers.at("X-A"), "1, 2");
  EXPECT_EQ(headers.headers.at("Set-Cookie"), "a=1;b=2;");
}

TEST_F(PeerTest, RedirectsStayWithTheOriginOfRequestsWithABody) {
  auto transport = factory_.CreateTransport({"http://127.0.0.1", ports_[0], false}, Http::BasicCredentials{});
  const std::string other = "/redirect/" + std::to_string(ports_[1]);
  // A plain GET follows anywhere; the final response's status line and headers are the result's.
  Http::TransportResult result = transport->Get({.path = other});
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.status_line, "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(result.headers.count("Location"), 0u);
  // A POST goes to its own origin only, and stays a POST.
  for (const char* path : {"/redirect/0", "/relative"}) {
    result = transport->Post(WithBody(path, "abc"));
    EXPECT_EQ(result.status, 200) << path;
    // The final response's body alone.
    EXPECT_EQ(Body(result).rfind("method: POST\n", 0), 0u) << Body(result);
  }
  result = transport->Post(WithBody(other, "abc"));
  EXPECT_EQ(result.status, 302);
  EXPECT_EQ(result.headers.at("Location"), "http://127.0.0.1:" + std::to_string(ports_[1]) + "/echo");
  // So does a GET with credentials.
  auto basic = factory_.CreateTransport({"http://127.0.0.1", ports_[0], false}, Http::BasicCredentials{L"u", L"p"});
  EXPECT_EQ(basic->Get({.path = other}).status, 302);
  EXPECT_EQ(basic->Get({.path = "/redirect/0"}).status, 200);
}

TEST_F(PeerTest, RequestsShareOneConnectionAcrossThreads) {
  auto transport = factory_.CreateTransport({"http://127.0.0.1", ports_[0], false}, Http::BasicCredentials{});
  const std::string first = Body(transport->Get({.path = "/conn"}));
  EXPECT_EQ(Body(transport->Get({.path = "/conn"})), first);
  EXPECT_EQ(Body(transport->Get({.path = "/conn"})), first);

  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        try {
          if (transport->Post(WithBody("/echo", "x")).status == 200) ++ok;
        } catch (const Common::Error&) {
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ok.load(), 160);
  // A second transport keeps its own caches: a connection of its own.
  auto second = factory_.CreateTransport({"http://127.0.0.1", ports_[0], false}, Http::BasicCredentials{});
  EXPECT_NE(Body(second->Get({.path = "/conn"})), first);
}

TEST_F(PeerTest, ProxyIsBypassedForLoopbackNames) {
  // A proxy that does not exist: the request to 127.0.0.1 goes direct.
  Http::ProxySettings proxy;
  proxy.host = "127.0.0.1";
  proxy.port = 9;
  proxy.login = "DOMAIN\\user";
  proxy.password = "secret";
  options_->SetProxy(proxy);
  EXPECT_EQ(options_->proxy(), "127.0.0.1:9");
  auto transport = factory_.CreateTransport({"http://127.0.0.1", ports_[0], false}, Http::BasicCredentials{});
  EXPECT_EQ(transport->Get({.path = "/echo"}).status, 200);
  // 127.0.0.2 is not in the list: it goes to the proxy, which refuses.
  auto through = factory_.CreateTransport({"http://127.0.0.2", ports_[0], false}, Http::BasicCredentials{});
  try {
    through->Get({.path = "/echo"});
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), 0x2260007u);
  }
}

// The transfer's libcurl result, 0 for a response.
std::uint64_t CurlResult(Http::Transport& transport, const std::string& path = "/echo") {
  try {
    transport.Get({.path = path});
    return 0;
  } catch (const Common::Error& error) {
    return error.Record()->kind->GetNumberField(error.Record(), "curlResult");
  }
}

class TlsTest : public PeerTest {
 protected:
  std::unique_ptr<Http::Transport> Secure(const char* host = "127.0.0.1") {
    return factory_.CreateTransport({host, ports_[2], true}, Http::BasicCredentials{});
  }
};

TEST_F(TlsTest, CaBundleDecidesTrust) {
  options_->SetCaBundlePath(PkiPath("ca.pem"));
  auto transport = Secure();
  EXPECT_EQ(CurlResult(*transport), 0u);
  // One connection and one TLS session for consecutive requests.
  const std::string first = Body(transport->Get({.path = "/conn"}));
  EXPECT_EQ(Body(transport->Get({.path = "/conn"})), first);
  options_->SetCaBundlePath(PkiPath("other-ca.pem"));
  EXPECT_EQ(CurlResult(*Secure()), 60u);  // CURLE_PEER_FAILED_VERIFICATION
}

TEST_F(TlsTest, VerifyHostAndPinnedKey) {
  options_->SetCaBundlePath(PkiPath("ca.pem"));
  EXPECT_EQ(CurlResult(*Secure("127.0.0.2")), 60u);  // not a name of the certificate
  options_->SetVerifyHost(false);
  EXPECT_EQ(CurlResult(*Secure("127.0.0.2")), 0u);
  // Without peer verification the pin is the only check.
  options_->SetVerifyPeer(0);
  options_->SetCaBundlePath(PkiPath("other-ca.pem"));
  options_->SetPinnedPublicKey(PkiFile("leaf.pin64"));
  EXPECT_EQ(CurlResult(*Secure()), 0u);
  options_->SetPinnedPublicKey(PkiFile("other.pin64"));
  EXPECT_EQ(CurlResult(*Secure()), 90u);  // CURLE_SSL_PINNEDPUBKEYNOTMATCH
}

TEST_F(TlsTest, ProviderCertificatesReplaceTheBundle) {
  options_->SetCaBundlePath(PkiPath("other-ca.pem"));  // ignored while a provider is set
  int loads = 0;
  options_->SetCaDataProvider([&] {
    ++loads;
    return std::vector<Core::SizedBuffer>{Der("other-ca"), Der("ca"), Der("ca")};  // a duplicate loads too
  });
  auto transport = Secure();
  EXPECT_EQ(CurlResult(*transport), 0u);
  EXPECT_EQ(CurlResult(*Secure()), 0u);
  EXPECT_EQ(loads, 1);
  options_->SetCaDataProvider([] { return std::vector<Core::SizedBuffer>{Der("other-ca")}; });
  EXPECT_EQ(CurlResult(*Secure()), 60u);
}

// The log lines, captured in place of the logging library.
std::vector<std::string> g_lines;
std::mutex g_lines_mutex;
const Http::Curl::LogApi kCapture = {
    [](const char*, int level) { return level >= 1; },
    [](const char* channel, int level, const char*, const char* text) {
      std::lock_guard lock(g_lines_mutex);
      g_lines.push_back(std::string(channel != nullptr ? channel : "") + "|" + std::to_string(level) + "|" + text);
    }};

TEST_F(TlsTest, BadProviderDataFailsTheHandshakeWith42) {
  Core::SizedBuffer junk;
  junk.size = 4;
  junk.data.reset(new std::uint8_t[4]{1, 2, 3, 4});
  options_->SetCaDataProvider([&] { return std::vector<Core::SizedBuffer>{junk}; });
  Http::Curl::SetLogApi(&kCapture);
  const std::uint64_t result = CurlResult(*Secure());
  Http::Curl::SetLogApi(nullptr);
  EXPECT_EQ(result, 42u);
  bool logged = false;
  for (const std::string& line : g_lines) {
    if (line.rfind("curl|4|== ssl_ctx_callback: ", 0) == 0 && line.find("SSL: ") != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged);
}

TEST_F(TlsTest, DebugTraceCountsBytesAndHidesSecrets) {
  options_->SetCaBundlePath(PkiPath("ca.pem"));
  auto transport = factory_.CreateTransport({"127.0.0.1", ports_[2], true}, Http::BasicCredentials{L"user", L"pw"});
  g_lines.clear();
  Http::Curl::SetLogApi(&kCapture);
  const Http::TransportResult result = transport->Post(WithBody("/echo", "secret-body"));
  Http::Curl::SetLogApi(nullptr);
  EXPECT_EQ(result.status, 200);
  bool masked = false, counted = false, tls = false, end_line = false;
  for (const std::string& line : g_lines) {
    EXPECT_EQ(line.find("dXNlcjpwdw=="), std::string::npos) << line;
    EXPECT_EQ(line.find("secret-body"), std::string::npos) << line;
    masked |= line.find("Authorization: <hidden>") != std::string::npos;
    counted |= line == "curl|1|=> Send data: 11 bytes";
    tls |= line.rfind("curl|1|=> Send SSL data: ", 0) == 0;
    end_line |= line.find("] -POST https://127.0.0.1/echo, code: 200, elapsed time ") != std::string::npos;
  }
  EXPECT_TRUE(masked && counted && tls && end_line);
}


// The multipart body with its boundary replaced, so two senders' forms compare.
std::string WithoutBoundary(const Http::TransportResult& result) {
  std::string body(result.body.begin(), result.body.end());
  const std::string& type = result.headers.at("X-Request-Content-Type");
  const std::size_t at = type.find("boundary=");
  if (at == std::string::npos) return "no boundary in " + type;
  const std::string boundary = type.substr(at + 9);
  for (std::size_t found; (found = body.find(boundary)) != std::string::npos;) {
    body.replace(found, boundary.size(), "B");
  }
  return type.substr(0, at) + "\n" + body;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : bytes) out += {kDigits[byte >> 4], kDigits[byte & 15]};
  return out;
}

TEST_F(PeerTest, PostFileSendsTheFormLinuxCurlSends) {
  auto transport = factory_.CreateTransport({"http://127.0.0.1", ports_[0], false}, Http::BasicCredentials{});
  const std::string binary("a\0b\r\n--B\r\n\xff", 11);
  const Http::FilePart parts[] = {
      {"upload", "ignored", "report.bin", "application/octet-stream", {binary.begin(), binary.end()}},
      {"", "", "notes.txt", "text/plain", {'h', 'i'}},  // an empty name goes as "filepart"
      {"empty", "", "empty.dat", "application/octet-stream", {}},
  };
  for (const Http::FilePart& part : parts) {
    const Http::TransportResult sent = transport->PostFile({.path = "/raw"}, part);
    ASSERT_EQ(sent.status, 200) << part.file_name;
    Http::TransportRequest reference{.path = "/curl-form"};
    reference.query = {{"name", part.name.empty() ? "filepart" : part.name}, {"filename", part.file_name},
                       {"type", part.content_type}, {"data", Hex(part.data)}};
    const Http::TransportResult expected = transport->Get(reference);
    ASSERT_EQ(expected.status, 200) << part.file_name;
    EXPECT_EQ(WithoutBoundary(sent), WithoutBoundary(expected)) << part.file_name;
  }
}

// Requests handed to the executor, run later on a thread of the test's own.
class ExecutorTest : public PeerTest {
 protected:
  std::unique_ptr<Http::Transport> Deferred(const Http::ServerAddress& server) {
    return factory_.CreateTransport(server, Http::TokenCredentials{}, [this](auto scope) {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(scope));
    });
  }
  // Runs what is pending on another thread; returns how many requests ran.
  std::size_t RunPending() {
    std::vector<std::shared_ptr<Http::Curl::CurlDetails::RequestScope>> pending;
    {
      std::lock_guard lock(mutex_);
      pending.swap(pending_);
    }
    std::thread worker([&] {
      worker_ = std::this_thread::get_id();
      for (const auto& scope : pending) Http::Curl::RunRequest(scope);
    });
    worker.join();
    return pending.size();
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Http::Curl::CurlDetails::RequestScope>> pending_;
  std::thread::id worker_;
};

TEST_F(ExecutorTest, OutcomesReachTheCompletionOnTheExecutorsThread) {
  auto transport = Deferred({"http://127.0.0.1", ports_[0], false});
  // Without a completion the request runs at once.
  EXPECT_EQ(transport->Get({.path = "/status/404"}).status, 404);
  EXPECT_EQ(RunPending(), 0u);

  struct Outcome {
    bool called = false;
    std::uint32_t code = 0;
    Http::TransportResult result;
    std::thread::id thread;
  };
  const auto completion = [](Outcome& outcome) {
    return [&outcome](const Common::Error& error, const Http::TransportResult& result) {
      outcome = {true, error ? Common::Error::GetCode(error) : 0u, result, std::this_thread::get_id()};
    };
  };
  Outcome got, posted, refused;
  Http::TransportRequest request = WithBody("/echo", "abc");
  request.completion = completion(got);
  EXPECT_EQ(transport->Post(request).status, 100);

  // The form and its data outlive the call: the caller's part is changed and gone before the request runs.
  auto part = std::make_unique<Http::FilePart>(Http::FilePart{"f", "", "f.txt", "text/plain", {'o', 'l', 'd'}});
  Http::TransportRequest form{.path = "/raw"};
  form.completion = completion(posted);
  EXPECT_EQ(transport->PostFile(form, *part).status, 100);
  part->data.assign({'n', 'e', 'w'});
  part.reset();

  auto closed = Deferred({"http://127.0.0.1", 1, false});
  Http::TransportRequest failing{.path = "/x"};
  failing.completion = completion(refused);
  EXPECT_EQ(closed->Get(failing).status, 100);

  EXPECT_FALSE(got.called || posted.called || refused.called);
  EXPECT_EQ(RunPending(), 3u);
  ASSERT_TRUE(got.called && posted.called && refused.called);
  EXPECT_EQ(got.code, 0u);
  EXPECT_EQ(got.result.status, 200);
  EXPECT_NE(Body(got.result).find("content-length: 3\nbody: abc\n"), std::string::npos) << Body(got.result);
  EXPECT_EQ(got.thread, worker_);
  EXPECT_EQ(posted.result.status, 200);
  EXPECT_NE(Body(posted.result).find("\r\n\r\nold\r\n"), std::string::npos) << Body(posted.result);
  EXPECT_EQ(refused.code, 0x2470001u);
  EXPECT_EQ(refused.result.status, 0);
}

TEST_F(ExecutorTest, APendingRequestOutlivesItsTransportAndOptions) {
  // TLS with the CA from a provider: the handshake reads the options' certificates.
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->SetCaDataProvider([] { return std::vector<Core::SizedBuffer>{Der("ca")}; });
  auto factory = std::make_unique<Http::Curl::TransportFactory>(options);
  auto transport = factory->CreateTransport({"127.0.0.1", ports_[2], true}, Http::TokenCredentials{},
                                            [this](auto scope) { pending_.push_back(std::move(scope)); });
  std::uint32_t code = 1;
  int status = -1;
  Http::TransportRequest request{.path = "/echo"};
  request.completion = [&](const Common::Error& error, const Http::TransportResult& result) {
    code = error ? Common::Error::GetCode(Common::Error::GetInner(error)) : 0;
    status = result.status;
  };
  EXPECT_EQ(transport->Get(request).status, 100);
  transport.reset();
  factory.reset();
  options.reset();
  EXPECT_EQ(RunPending(), 1u);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(status, 200);
}

TEST_F(PeerTest, TinyproxyTakesTheBasicLogin) {
  Http::ProxySettings proxy = HttpPeer::LoopbackProxy(ports_[3], "proxy.user", "s3cret");
  options_->SetProxy(proxy);
  // 127.0.0.2 is not a loopback name of the bypass list: through the proxy, which adds its Via header.
  auto transport = factory_.CreateTransport({"http://127.0.0.2", ports_[0], false}, Http::BasicCredentials{});
  const Http::TransportResult through = transport->Get({.path = "/echo"});
  EXPECT_EQ(through.status, 200);
  EXPECT_NE(Body(through).find("(tinyproxy/"), std::string::npos) << Body(through);
  EXPECT_EQ(Body(through).find("Proxy-Authorization"), std::string::npos) << Body(through);
  auto direct = factory_.CreateTransport({"http://127.0.0.1", ports_[0], false}, Http::BasicCredentials{});
  EXPECT_EQ(Body(direct->Get({.path = "/echo"})).find("Via:"), std::string::npos);

  // TLS through the proxy's tunnel.
  options_->SetCaBundlePath(PkiPath("ca.pem"));
  options_->SetVerifyHost(false);  // the certificate names 127.0.0.1 only
  auto secure = factory_.CreateTransport({"127.0.0.2", ports_[2], true}, Http::BasicCredentials{});
  EXPECT_EQ(secure->Get({.path = "/echo"}).status, 200);

  // A refused login is the proxy's answer, not a transfer error (tinyproxy answers 401).
  proxy.password = "wrong";
  options_->SetProxy(proxy);
  const Http::TransportResult refused = transport->Get({.path = "/echo"});
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.headers.at("Server").find("tinyproxy"), std::string::npos);
}

TEST_F(PeerTest, ProxyLoginReachesTheProxyAsWritten) {
  // The first plain server stands in for the proxy and echoes the login it got. libcurl takes the login
  // percent-encoded (the backslash as %5C) and decodes it: the proxy sees "DOMAIN\user:p@ss:w%rd".
  options_->SetProxy(HttpPeer::LoopbackProxy(ports_[0], "DOMAIN\\user", "p@ss:w%rd"));
  auto transport = factory_.CreateTransport({"http://127.0.0.2", ports_[1], false}, Http::BasicCredentials{});
  const std::string body = Body(transport->Get({.path = "/echo"}));
  EXPECT_NE(body.find("path: http://127.0.0.2:" + std::to_string(ports_[1]) + "/echo\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Proxy-Authorization: Basic RE9NQUlOXHVzZXI6cEBzczp3JXJk\n"), std::string::npos) << body;
}

TEST_F(TlsTest, NoRedirectLeavesHttps) {
  options_->SetCaBundlePath(PkiPath("ca.pem"));
  auto transport = Secure();
  // To http: the 3xx is the result.
  Http::TransportResult result = transport->Get({.path = "/redirect/" + std::to_string(ports_[0])});
  EXPECT_EQ(result.status, 302);
  EXPECT_EQ(result.headers.at("Location"), "http://127.0.0.1:" + std::to_string(ports_[0]) + "/echo");
  EXPECT_EQ(Body(result), "moved");
  // Within https it is followed.
  result = transport->Get({.path = "/relative"});
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(Body(result).rfind("method: GET\n", 0), 0u) << Body(result);
}

TEST_F(TlsTest, TlsSessionsAreResumedWithinATransport) {
  options_->SetCaBundlePath(PkiPath("ca.pem"));
  auto transport = Secure();
  // The peer closes the connection after each answer: every request makes a new one.
  EXPECT_EQ(Body(transport->Get({.path = "/session"})), "reused 0");
  EXPECT_EQ(Body(transport->Get({.path = "/session"})), "reused 1");
  EXPECT_EQ(Body(transport->Get({.path = "/session"})), "reused 1");
  // Another transport keeps its own sessions.
  EXPECT_EQ(Body(Secure()->Get({.path = "/session"})), "reused 0");
}

}  // namespace
