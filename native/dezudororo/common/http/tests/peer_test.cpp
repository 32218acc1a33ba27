// The transport against a loopback HTTP server (python3 on the Linux side).
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "http/curl_transport.h"

namespace {

// The Linux path of a file, as Wine shows it on drive Z.
std::string WinePath(const std::string& linux_path) {
  std::string out = "Z:";
  for (char c : linux_path) out += c == '/' ? '\\' : c;
  return out;
}

class PeerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_ = new Http::Curl::GlobalInitializer();
    port_file_ = "/tmp/dezudororo_http_peer_" + std::to_string(GetCurrentProcessId());
    std::wstring command = L"Z:\\usr\\bin\\python3 " HTTP_PEER_SCRIPT_W L" " +
                           std::wstring(port_file_.begin(), port_file_.end());
    STARTUPINFOW startup{sizeof(startup)};
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 200 && ports_[0] == 0; ++i) {
      std::ifstream in(WinePath(port_file_));
      in >> ports_[0] >> ports_[1];
      if (ports_[0] == 0) Sleep(50);
    }
    ASSERT_NE(ports_[0], 0) << "the peer did not start";
  }
  static void TearDownTestSuite() {
    std::ofstream(WinePath(port_file_ + ".stop")) << "stop";
    delete curl_;
  }

  static std::string Body(const Http::TransportResult& result) {
    return std::string(result.body.begin(), result.body.end());
  }

  std::shared_ptr<Http::Curl::GlobalOptions> options_ = std::make_shared<Http::Curl::GlobalOptions>();
  Http::Curl::TransportFactory factory_{options_};
  static Http::Curl::GlobalInitializer* curl_;
  static std::string port_file_;
  static int ports_[2];
};
Http::Curl::GlobalInitializer* PeerTest::curl_ = nullptr;
std::string PeerTest::port_file_;
int PeerTest::ports_[2] = {0, 0};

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
  result = transport->Post(WithBody("/redirect/0", "abc"));
  EXPECT_EQ(result.status, 200);
  EXPECT_NE(Body(result).find("method: POST\n"), std::string::npos) << Body(result);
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

}  // namespace
