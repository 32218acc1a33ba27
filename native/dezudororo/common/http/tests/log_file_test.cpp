// The transport's log lines through logging.dll, bound by name, into a file channel read back by the test.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "dezudororo/common/http/include/http/curl_transport.h"
#include "logging/logging_c.h"
#include "peer.h"

namespace {

class LoggingLibrary {
 public:
  LoggingLibrary() : module_(LoadLibraryW(L"logging.dll")) {}
  ~LoggingLibrary() {
    Http::Curl::SetLogApi(nullptr);
    if (module_ != nullptr) FreeLibrary(module_);
  }
  HMODULE module() const { return module_; }

  // Channel "curl" into the file at the level, or closed (null path).
  unsigned Tune(const std::string* path, std::int32_t level) {
    using TuneEntry = std::uint32_t (*)(const char* channel, const _log_channel_config* record);
    auto tune =
        reinterpret_cast<TuneEntry>(reinterpret_cast<void*>(GetProcAddress(module_, "Logging_TuneChannel")));
    _log_file_channel_config file{};
    file.head.size = sizeof file;
    file.head.type = 4;
    file.head.enabled = 1;
    file.head.level = level;
    file.append = 1;
    file.maxSize = 1 << 20;
    file.file = path != nullptr ? path->c_str() : nullptr;
    if (path == nullptr) {
      file.head.type = 0;
      file.head.size = sizeof(_log_null_channel_config);
    }
    return tune("curl", &file.head);
  }

 private:
  HMODULE module_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LogFile, RequestLinesReachTheLoggingLibrarysFileChannelWithoutSecrets) {
  LoggingLibrary library;
  ASSERT_NE(library.module(), nullptr);
  ASSERT_TRUE(Http::Curl::BindLoggingLibrary(library.module()));
  const std::string path = HttpPeer::PkiPath("curl.log");
  ASSERT_EQ(library.Tune(&path, 1), 0u);

  // TLS with a basic login, through tinyproxy's tunnel with the proxy's login.
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->SetCaBundlePath(HttpPeer::PkiPath("ca.pem"));
  options->SetVerifyHost(false);
  options->SetProxy(HttpPeer::LoopbackProxy(HttpPeer::g_ports[3], "proxy.user", "s3cret"));
  Http::Curl::TransportFactory factory(options);
  auto transport = factory.CreateTransport({"127.0.0.2", HttpPeer::g_ports[2], true},
                                           Http::BasicCredentials{L"user", L"pw"});
  Http::TransportRequest request{.path = "/echo"};
  const std::string secret_body = "secret-body";
  request.body.assign(secret_body.begin(), secret_body.end());
  EXPECT_EQ(transport->Post(request).status, 200);
  // At level 2 the debug trace is not installed: the request's two lines only.
  ASSERT_EQ(library.Tune(&path, 2), 0u);
  EXPECT_EQ(transport->Get({.path = "/status/404"}).status, 404);
  ASSERT_EQ(library.Tune(nullptr, 0), 0u);  // closes the file

  const std::string log = ReadAll(path);
  for (const char* secret : {"s3cret", "cHJveHkudXNlcjpzM2NyZXQ=", "dXNlcjpwdw==", "secret-body"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
  for (const char* line :
       {"] +POST https://127.0.0.2/echo\n", "] -POST https://127.0.0.2/echo, code: 200, elapsed time ",
        "=> Send header: CONNECT 127.0.0.2:", "Proxy-Authorization: <hidden>", "Authorization: <hidden>",
        "=> Send data: 11 bytes\n", "=> Send SSL data: ", "] +GET https://127.0.0.2/status/404\n",
        "] -GET https://127.0.0.2/status/404, code: 404, "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " not in\n" << log;
  }
  // Nothing of the debug trace after the level change.
  const std::size_t get = log.find("] +GET ");
  ASSERT_NE(get, std::string::npos);
  EXPECT_EQ(log.find("== Info: ", get), std::string::npos) << log.substr(get);
}

}  // namespace
