// http.dll as its users reach it: LoadLibraryW, GetProcAddress, errors read back through HTTP_SerializeError
// and the core's deserializer, and libcurl as the client of the served routes.
#include <winsock2.h>
#include <windows.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/error_binary.h"
#include "http/errors.h"
#include "http/http_api.h"
#include "http/message.h"

namespace {

class Hello final : public Http::SyncRequestHandler {
 public:
  std::unique_ptr<Http::Response> HandleSync(std::unique_ptr<Http::Request>) override {
    return Http::MakeResponse(200, "Hello, world!");
  }
};

class HelloRoutes final : public Http::HandlerSet {
 public:
  void Accept(Http::HandlerVisitor& visitor) override {
    ++accepted;
    visitor.VisitPath({"/hello", Http::kGet}, false, hello_);
  }
  int accepted = 0;

 private:
  Hello hello_;
};

struct Api {
  HMODULE dll = nullptr;
  Http::Api::InitializeFn Initialize;
  Http::Api::UninitializeFn Uninitialize;
  Http::Api::ServerInitializeFn ServerInitialize;
  Http::Api::ServerUninitializeFn ServerUninitialize;
  Http::Api::ServerRunFn ServerRun;
  Http::Api::ServerStopFn ServerStop;
  Http::Api::ServerGetRuntimeInfoFn GetRuntimeInfo;
  Http::Api::SerializeErrorFn SerializeError;
  Http::Api::DeleteErrorFn DeleteError;

  template <class F>
  void Bind(F& slot, const char* name) {
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    ASSERT_NE(slot, nullptr) << name;
  }
  void Load() {
    dll = LoadLibraryW(L"http.dll");
    ASSERT_NE(dll, nullptr) << GetLastError();
    Bind(Initialize, "HTTP_Initialize");
    Bind(Uninitialize, "HTTP_Uninitialize");
    Bind(ServerInitialize, "HTTP_Server_Initialize");
    Bind(ServerUninitialize, "HTTP_Server_Uninitialize");
    Bind(ServerRun, "HTTP_Server_Run");
    Bind(ServerStop, "HTTP_Server_Stop");
    Bind(GetRuntimeInfo, "HTTP_Server_GetRuntimeInfo");
    Bind(SerializeError, "HTTP_SerializeError");
    Bind(DeleteError, "HTTP_DeleteError");
  }

  // The chain the object holds; the object is given back.
  Common::Error Take(HTTP_Error* object) {
    const std::uint32_t size = SerializeError(object, nullptr, 0);
    std::vector<unsigned char> block(size);
    EXPECT_EQ(SerializeError(object, block.data(), size), size);
    DeleteError(object);
    return Common::DeserializeError(block.data(), block.size());
  }
};

std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

struct Reply {
  long status = 0;
  std::string headers;
  std::string body;
};

Reply Get(int port, const char* path) {
  Reply reply;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  return reply;
}

Http::ServerSettings Settings(const char* identifier, std::uint16_t threads) {
  Http::ServerSettings settings;
  settings.Threads = threads;
  settings.ServerId = identifier;
  return settings;
}

class HttpDll : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(api_.Load()); }
  void TearDown() override {
    if (api_.dll != nullptr) {
      api_.DeleteError(api_.ServerStop());
      api_.ServerUninitialize();
      FreeLibrary(api_.dll);
    }
  }
  Api api_;
};

TEST_F(HttpDll, WithoutAnInstanceTheExportsAnswerNone) {
  HelloRoutes routes;
  EXPECT_EQ(api_.ServerRun(&routes), nullptr);
  EXPECT_EQ(api_.ServerStop(), nullptr);
  EXPECT_EQ(routes.accepted, 0);
  Http::RuntimeInfo info;
  info.Running = 7;
  info.Address = L"before";
  info.Port = 99;
  api_.GetRuntimeInfo(&info);
  EXPECT_EQ(info.Running, 7);
  EXPECT_EQ(info.Address, L"before");
  EXPECT_EQ(info.Port, 99);

  // A settings pointer of none makes no instance.
  api_.ServerInitialize("ipv4:127.0.0.1", 0, nullptr);
  EXPECT_EQ(api_.ServerRun(&routes), nullptr);
  EXPECT_EQ(routes.accepted, 0);
  EXPECT_EQ(api_.SerializeError(nullptr, nullptr, 0), 0u);
  api_.DeleteError(nullptr);
}

TEST_F(HttpDll, ServesAndKeepsTheFirstServerIdentifier) {
  ASSERT_EQ(api_.Initialize(0), nullptr);
  HelloRoutes routes;
  const Http::ServerSettings first = Settings("first-id", 2);
  api_.ServerInitialize("ipv4:127.0.0.1", 0, &first);
  // A set of none starts nothing.
  EXPECT_EQ(api_.ServerRun(nullptr), nullptr);
  Http::RuntimeInfo info;
  api_.GetRuntimeInfo(&info);
  EXPECT_EQ(info.Running, 0);

  ASSERT_EQ(api_.ServerRun(&routes), nullptr);
  api_.GetRuntimeInfo(&info);
  ASSERT_EQ(info.Running, 1);
  EXPECT_EQ(info.Address, L"127.0.0.1");
  ASSERT_GT(info.Port, 0);
  Reply reply = Get(info.Port, "/hello");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "Hello, world!");
  EXPECT_NE(reply.headers.find("ServerID: first-id\r\n"), std::string::npos) << reply.headers;
  EXPECT_EQ(api_.ServerStop(), nullptr);
  api_.ServerUninitialize();

  // A new instance with new settings, the first identifier.
  const Http::ServerSettings second = Settings("second-id", 1);
  api_.ServerInitialize("ipv4:127.0.0.1", 0, &second);
  ASSERT_EQ(api_.ServerRun(&routes), nullptr);
  api_.GetRuntimeInfo(&info);
  reply = Get(info.Port, "/hello");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.headers.find("ServerID: first-id\r\n"), std::string::npos) << reply.headers;
  EXPECT_EQ(api_.ServerStop(), nullptr);
  EXPECT_EQ(api_.Uninitialize(), 0);
}

TEST_F(HttpDll, ATakenPortComesBackAsASerialisedBindError) {
  ASSERT_EQ(api_.Initialize(1), nullptr);
  const SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  int length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  const Http::ServerSettings settings = Settings("id", 1);
  api_.ServerInitialize("ipv4:127.0.0.1", port, &settings);
  HelloRoutes routes;
  HTTP_Error* object = api_.ServerRun(&routes);
  ASSERT_NE(object, nullptr);

  // Short buffers get the first bytes and the whole size.
  const std::uint32_t size = api_.SerializeError(object, nullptr, 0);
  ASSERT_GT(size, 4u);
  std::vector<unsigned char> whole(size), head(4, 0xEE);
  EXPECT_EQ(api_.SerializeError(object, whole.data(), size), size);
  EXPECT_EQ(api_.SerializeError(object, head.data(), 3), size);
  EXPECT_EQ(std::memcmp(head.data(), whole.data(), 3), 0);
  EXPECT_EQ(head[3], 0xEE);

  const Common::Error error = api_.Take(object);
  ASSERT_EQ(Common::Error::GetCode(error), Http::kSocketBindError);
  const Common::ErrorRecord* record = error.Record();
  EXPECT_STREQ(record->kind->GetTextField(record, "Address"), "ipv4:127.0.0.1");
  EXPECT_STREQ(record->kind->GetTextField(record, "Port"), std::to_string(port).c_str());
  closesocket(holder);
  api_.Uninitialize();
}

}  // namespace
