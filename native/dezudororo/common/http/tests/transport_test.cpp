#include <windows.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "dezudororo/common/http/include/http/curl_transport.h"

namespace {

using Http::Curl::detail::BuildUrl;
using Http::Curl::detail::DebugCallback;
using Http::Curl::detail::HeaderCallback;

// The log lines, captured in place of the logging library.
struct CapturedLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  int level = 2;
};
CapturedLog g_log;

bool CaptureCheck(const char*, int level) { return level >= g_log.level; }
void CaptureWrite(const char* channel, int level, const char*, const char* text) {
  std::lock_guard lock(g_log.mutex);
  g_log.lines.push_back(std::string(channel != nullptr ? channel : "") + "|" + std::to_string(level) + "|" + text);
}
const Http::Curl::LogApi kCapture = {CaptureCheck, CaptureWrite};

class HttpTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { curl_ = new Http::Curl::GlobalInitializer(); }
  static void TearDownTestSuite() { delete curl_; }
  void SetUp() override {
    Http::Curl::SetLogApi(&kCapture);
    std::lock_guard lock(g_log.mutex);
    g_log.lines.clear();
    g_log.level = 2;
  }
  void TearDown() override { Http::Curl::SetLogApi(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(g_log.mutex);
    return g_log.lines;
  }
  static Http::Curl::GlobalInitializer* curl_;
};
Http::Curl::GlobalInitializer* HttpTest::curl_ = nullptr;

TEST_F(HttpTest, BuildUrlJoinsHostPathAndQuery) {
  struct Case {
    const char* host;
    const char* path;
    std::map<std::string, std::string> query;
    bool secure;
    const char* url;
  };
  const Case cases[] = {
      {"https://srv/api/", "/x", {{"b", "2 3"}, {"a", "1"}}, false, "https://srv/api/x?a=1&b=2%203"},
      {"http://srv", "x", {}, true, "https://srv/x"},
      {"srv", "/x", {}, true, "https://srv/x"},
      {"http://srv/", "x", {}, false, "http://srv/x"},
      {"", "/x", {}, false, "/x"},
      {"http://srv", "", {}, false, "http://srv"},
      {"https://srv", "/x", {{"k\\", "a&b"}}, true, "https://srv/x?k%5C=a%26b"},
  };
  CURL* easy = curl_easy_init();
  for (const Case& c : cases) EXPECT_EQ(BuildUrl(easy, c.host, c.path, c.query, c.secure), c.url) << c.host << c.path;
  curl_easy_cleanup(easy);
}

void Feed(Http::TransportResult& result, const std::string& line) {
  std::string copy = line;
  EXPECT_EQ(HeaderCallback(copy.data(), 1, copy.size(), &result), copy.size());
}

TEST_F(HttpTest, HeaderCallbackJoinsRepeatedHeadersAndKeepsTheFinalResponse) {
  Http::TransportResult result;
  Feed(result, "HTTP/1.1 302 Found\r\n");
  Feed(result, "Location: /next\r\n");
  Feed(result, "\r\n");
  Feed(result, "HTTP/1.1 200 OK\r\n");
  Feed(result, "X-A: 1\r\n");
  Feed(result, "x-a:   2  \r\n");
  Feed(result, "Set-Cookie: a=1\r\n");
  Feed(result, "Set-Cookie: b=2\r\n");
  Feed(result, "Bare: value\n");
  Feed(result, "no colon line\r\n");
  EXPECT_EQ(result.status_line, "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(result.headers.count("Location"), 0u);
  EXPECT_EQ(result.headers["X-A"], "1, 2");
  EXPECT_EQ(result.headers["set-cookie"], "a=1;b=2;");
  EXPECT_EQ(result.headers["Bare"], "value");
  EXPECT_EQ(result.headers.size(), 3u);
}

TEST_F(HttpTest, DebugCallbackMasksSecretsAndCountsData) {
  struct Case {
    curl_infotype type;
    std::string data;
    const char* line;  // null: nothing written
  };
  const Case cases[] = {
      {CURLINFO_TEXT, "Connected to host\r\n", "== Info: Connected to host"},
      {CURLINFO_TEXT, " \t\r\n", nullptr},
      {CURLINFO_HEADER_OUT, "GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwdw==\r\nAccept: */*\r\n\r\n",
       "=> Send header: GET / HTTP/1.1\r\nAuthorization: <hidden>\r\nAccept: */*"},
      {CURLINFO_HEADER_IN, "set-cookie: secret=1\r\n", "<= Recv header: set-cookie: <hidden>"},
      {CURLINFO_HEADER_OUT, "Proxy-Authorization: Basic abc\r\nCookie: c=1\r\n",
       "=> Send header: Proxy-Authorization: <hidden>\r\nCookie: <hidden>"},
      {CURLINFO_DATA_IN, "password=secret", "<= Recv data: 15 bytes"},
      {CURLINFO_DATA_OUT, "token=abc", "=> Send data: 9 bytes"},
      {CURLINFO_SSL_DATA_IN, std::string(5, '\0'), "<= Recv SSL data: 5 bytes"},
      {CURLINFO_SSL_DATA_OUT, std::string(517, 'x'), "=> Send SSL data: 517 bytes"},
      {CURLINFO_END, "x", nullptr},
  };
  for (const Case& c : cases) {
    SetUp();
    std::string data = c.data;
    EXPECT_EQ(DebugCallback(nullptr, c.type, data.data(), data.size(), nullptr), 0);
    const auto lines = Lines();
    if (c.line == nullptr) {
      EXPECT_TRUE(lines.empty()) << c.data;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.data;
      EXPECT_EQ(lines[0], std::string("curl|1|") + c.line);
    }
  }
}

// A loopback port with nothing listening.
int ClosedPort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  int size = sizeof(address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  closesocket(s);
  return ntohs(address.sin_port);
}

TEST_F(HttpTest, RefusedConnectionIsATransferErrorWithFields) {
  const int port = ClosedPort();
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  Http::Curl::TransportFactory factory(options);
  auto transport = factory.CreateTransport({"http://127.0.0.1", port, false}, Http::BasicCredentials{});
  try {
    transport->Get({.path = "/x"});
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), 0x2470001u);
    const Common::ErrorRecord* record = error.Record();
    EXPECT_STREQ(record->kind->GetFieldNames(record), "requestType,uri,host,port,curlResult,$module");
    EXPECT_STREQ(record->kind->GetTextField(record, "requestType"), "GET");
    EXPECT_STREQ(record->kind->GetTextField(record, "uri"), "http://127.0.0.1/x");
    EXPECT_STREQ(record->kind->GetTextField(record, "host"), "http://127.0.0.1");
    EXPECT_EQ(record->kind->GetNumberField(record, "port"), static_cast<std::uint64_t>(port));
    EXPECT_EQ(record->kind->GetNumberField(record, "curlResult"), 7u);
    EXPECT_EQ(Common::Error::ToString(error), L"HTTP transfer error");
    const Common::Error cause = Common::Error::GetInner(error);
    EXPECT_EQ(Common::Error::GetCode(cause), 0x2260007u);
    EXPECT_FALSE(Common::Error::ToString(cause).empty());
  }
  const auto lines = Lines();
  // The start line and the error's chain at level 4; no end line without a response.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("curl|2|[") , std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("] +GET http://127.0.0.1/x"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("curl|4|", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("HTTP transfer error"), std::string::npos) << lines[1];

  // With a completion callback the error goes there and the operation returns the placeholder.
  Common::Error delivered;
  int status = -1;
  Http::TransportRequest request{.path = "/x"};
  request.completion = [&](const Common::Error& error, const Http::TransportResult& result) {
    delivered = error;
    status = result.status;
  };
  EXPECT_EQ(transport->Post(request).status, 100);
  EXPECT_EQ(Common::Error::GetCode(delivered), 0x2470001u);
  EXPECT_EQ(status, 0);
}

TEST_F(HttpTest, ProviderErrorGoesToTheCallback) {
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  int calls = 0;
  options->SetCaDataProvider([&]() -> std::vector<Core::SizedBuffer> {
    ++calls;
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x2470009, "store failed");
  });
  Http::Curl::TransportFactory factory(options);
  auto transport = factory.CreateTransport({"https://127.0.0.1", ClosedPort(), true}, Http::TokenCredentials{});
  EXPECT_THROW(transport->Get({}), Common::Error);
  Common::Error delivered;
  Http::TransportRequest request;
  request.completion = [&](const Common::Error& error, const Http::TransportResult&) { delivered = error; };
  EXPECT_EQ(transport->Get(request).status, 100);
  EXPECT_EQ(Common::Error::GetCode(delivered), 0x2470009u);
  EXPECT_EQ(calls, 2);  // a failed load is tried again on the next request
}

TEST_F(HttpTest, ComponentCastsByTypeName) {
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  Http::Curl::TransportComponent component(options);
  EXPECT_EQ(component.Identifier(), 583u);
  EXPECT_EQ(component.Name(), "Curl HTTP transport factory");
  EXPECT_EQ(component.Number(), 1u);
  EXPECT_EQ(component.Cast(typeid(Http::TransportFactory*).name()),
            static_cast<void*>(static_cast<Http::TransportFactory*>(&component)));
  EXPECT_EQ(component.Cast(typeid(ComponentManagement::Component*).name()),
            static_cast<void*>(static_cast<ComponentManagement::Component*>(&component)));
  EXPECT_EQ(component.Cast(typeid(Http::Curl::TransportComponent*).name()), static_cast<void*>(&component));
  EXPECT_EQ(component.Cast("no such type"), nullptr);
  EXPECT_EQ(component.Cast(nullptr), nullptr);
  EXPECT_NE(component.CreateTransport(Http::ServerAddress{}, Http::BasicCredentials{}), nullptr);
}

}  // namespace
