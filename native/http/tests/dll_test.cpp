// http.dll as its users reach it: LoadLibraryW, GetProcAddress, errors read back through HTTP_SerializeError
// and the core's deserializer; the client against the Linux peers of linux_peers.py (an echo peer, nginx
// over HTTP and HTTPS, squid, a silent listener), and libcurl and Linux curl as clients of the served routes.
#include <winsock2.h>
#include <windows.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <psapi.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error_binary.h"
#include "http/include/http/client.h"
#include "http/include/http/errors.h"
#include "http/include/http/http_api.h"
#include "http/include/http/message.h"
#include "testing/child_run.h"
#include "winex/delay_load.h"

namespace {

class Hello final : public Http::SyncRequestHandler {
 public:
  std::unique_ptr<Http::Response> HandleSync(std::unique_ptr<Http::Request>) override {
    return Http::MakeResponse(200, "Hello, world!");
  }
};

// "<method number> <Expect header or -> <body>".
class Echo final : public Http::SyncRequestHandler {
 public:
  std::unique_ptr<Http::Response> HandleSync(std::unique_ptr<Http::Request> request) override {
    std::string expect = "-";
    // A missing header is answered as "-", while one present with an empty value is answered as
    // "[]", so the two can be told apart.
    if (!request->Headers().Get("Expect", expect)) expect = "-";
    else expect = "[" + expect + "]";
    auto& body = request->Body();
    const std::string text(reinterpret_cast<const char*>(body.Data(body.Size())), body.Size());
    return Http::MakeResponse(200, std::to_string(request->Method()) + " " + expect + " " + text);
  }
};

// Raises out of Handle: a standard error, or an allocation failure.
class Raising final : public Http::RequestHandler {
 public:
  // The flag picks what Handle throws, so one class serves both raising routes.
  explicit Raising(bool allocation) : allocation_(allocation) {}
  void Handle(Http::Async::JobPtr&, std::unique_ptr<Http::Request>, std::unique_ptr<Http::Response>&,
              Http::Async::ActionHandler&) override {
    if (allocation_) throw std::bad_alloc();
    throw std::runtime_error("handler gave up");
  }

 private:
  bool allocation_;
};

// The handlers are members and are registered by reference, so the set has to live as long as a
// server that runs with it.
class HelloRoutes final : public Http::HandlerSet {
 public:
  void Accept(Http::HandlerVisitor& visitor) override {
    ++accepted;
    visitor.VisitPath({"/hello", Http::kGet}, false, hello_);
    for (std::uint8_t method : {Http::kGet, Http::kPost, Http::kPut, Http::kDelete})
      visitor.VisitPath({"/echo", method}, false, echo_);
    visitor.VisitPath({"/raise-standard", Http::kGet}, false, standard_);
    visitor.VisitPath({"/raise-allocation", Http::kGet}, false, allocation_);
  }
  // Counts the visits. Zero after a ServerRun shows that the call returned without looking at the
  // routes.
  int accepted = 0;

 private:
  Hello hello_;
  Echo echo_;
  Raising standard_{false};
  Raising allocation_{true};
};

// The exports as typed pointers. They are unset until Load has run, and dangle once the library
// has left the process.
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
  Http::Api::ClientInitializeFn ClientInitialize;
  Http::Api::ClientUninitializeFn ClientUninitialize;
  Http::Api::ClientCreateSessionFn CreateSession;
  Http::Api::ClientDeleteSessionFn DeleteSession;
  Http::Api::ClientRunFn ClientRun;
  Http::Api::ClientStopFn ClientStop;
  Http::Api::ClientSetProxyFn SetProxy;

  template <class F>
  void Bind(F& slot, const char* name) {
    // The step through void* avoids the warning GCC can give for a direct cast between unlike
    // function pointer types.
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    // A fatal assertion returns from Bind alone, so Load goes on and reports each missing export.
    // Callers wrap Load in ASSERT_NO_FATAL_FAILURE to stop there.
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
    Bind(ClientInitialize, "HTTP_Client_Initialize");
    Bind(ClientUninitialize, "HTTP_Client_Uninitialize");
    Bind(CreateSession, "HTTP_Client_CreateSession");
    Bind(DeleteSession, "HTTP_Client_DeleteSession");
    Bind(ClientRun, "HTTP_Client_Run");
    Bind(ClientStop, "HTTP_Client_Stop");
    Bind(SetProxy, "HTTP_Client_SetProxy");
  }

  // The chain the object holds; the object is given back.
  Common::Error Take(HTTP_Error* object) {
    // The first call, with no buffer, only asks for the size; the second fills a block of just
    // that size.
    const std::uint32_t size = SerializeError(object, nullptr, 0);
    std::vector<unsigned char> block(size);
    EXPECT_EQ(SerializeError(object, block.data(), size), size);
    // The object is gone from here on, and the returned chain is built from the serialised block
    // alone. A caller must not pass the object to the library again.
    DeleteError(object);
    return Common::DeserializeError(block.data(), block.size());
  }
};

// Serves as header and body callback alike. libcurl takes a return value other than the number of
// bytes offered as a failure and ends the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

struct Reply {
  long status = 0;
  std::string headers;
  std::string body;
};

// A transfer that fails leaves status at 0, which the tests read as "no server answers here".
Reply Get(int port, const char* path) {
  Reply reply;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  // Bounds the wait, so a server that accepts and never answers fails the test instead of hanging
  // it.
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

// A request built by the caller, as users of the client build theirs.
class CallerUri final : public Http::Uri {
 public:
  std::string GetScheme() const override { return scheme; }
  void SetScheme(const std::string& value) override { scheme = value; }
  Http::UriAuthority GetAuthority() const override { return authority; }
  void SetAuthority(const Http::UriAuthority& value) override { authority = value; }
  Http::UriPath GetPath() const override { return path; }
  void SetPath(const Http::UriPath& value) override { path = value; }
  std::string GetQuery() const override { return query; }
  void SetQuery(const std::string& value) override { query = value; }
  void SetQueryParameters(const Http::UriQuery&) override {}
  // Nothing here keeps parsed parameters, so code that asks for them ends the process. The URL
  // tests thereby also show that the builder works from GetQuery.
  Http::UriQuery& GetQueryParameters() override { std::abort(); }
  const Http::UriQuery& GetQueryParameters() const override { std::abort(); }
  std::string GetFragment() const override { return fragment; }
  void SetFragment(const std::string& value) override { fragment = value; }

  std::string scheme, query, fragment;
  Http::UriAuthority authority;
  Http::UriPath path;
};

class CallerRequest final : public Http::Request {
 public:
  // The scheme starts as "http"; the fixture's Send replaces it through SetScheme for the TLS
  // cases.
  CallerRequest(std::uint8_t method, const std::string& host, std::uint32_t port, const std::string& path,
                const std::string& body = "")
      : method_(method), body_(std::make_unique<Http::StringBody>(body)) {
    uri_.scheme = "http";
    uri_.authority.host = host;
    uri_.authority.port = port;
    uri_.path.full = path;
  }
  // Id, endpoint and protocol are fixed and their setters do nothing, so what the library stores
  // there is lost.
  std::uint64_t Id() const override { return 0; }
  void SetId(std::uint64_t) override {}
  std::string Endpoint() const override { return {}; }
  void SetEndpoint(const std::string&) override {}
  std::uint8_t Protocol() const override { return 0; }
  void SetProtocol(std::uint8_t) override {}
  std::uint8_t Method() const override { return method_; }
  void SetMethod(std::uint8_t method) override { method_ = method; }
  Http::Uri& Uri() override { return uri_; }
  const Http::Uri& Uri() const override { return uri_; }
  Http::Headers& Headers() override { return headers_; }
  const Http::Headers& Headers() const override { return headers_; }
  Http::Body& Body() override { return *body_; }
  void SetBody(std::unique_ptr<Http::Body> body) override { body_ = std::move(body); }

 private:
  std::uint8_t method_;
  CallerUri uri_;
  Http::StdMapHeaders headers_;
  std::unique_ptr<Http::Body> body_;
};

// Counts completions and keeps the code of the last one. Nothing resets it, so a test that reuses
// one object across sends compares running totals.
class Completion final : public Http::Async::ActionHandler {
 public:
  void OnComplete(const Common::Error& error) override {
    ++calls;
    code = Common::Error::GetCode(error);
  }
  int calls = 0;
  std::uint32_t code = 0;
};

// A listening socket on a free loopback port that never answers.
struct Listener {
  SOCKET socket = INVALID_SOCKET;
  int port = 0;
  Listener() {
    socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The zeroed address leaves the port at 0, which lets the system pick a free one; getsockname
    // then reads it back. Winsock must already be started in the process.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The system completes connections into this queue although accept is never called, so a
    // client connects and then waits.
    listen(socket, 4);
    int length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Listener() { closesocket(socket); }
};

// Whether http.dll has left the process within ten seconds (the reference a server held goes on a thread of
// the library's own).
bool Unloaded() {
  for (int i = 0; i < 1000; ++i) {
    if (GetModuleHandleW(L"http.dll") == nullptr) return true;
    Sleep(10);
  }
  return false;
}

constexpr char kChild[] = "HTTP_DLL_TEST_CHILD";

class HttpDll : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(api_.Load()); }
  // Runs after a failed assertion too, so it takes down whatever the test left: client first, then
  // the server, and the library last, while the pointers still work. A test that frees the library
  // itself sets dll to nullptr to skip this.
  void TearDown() override {
    if (api_.dll != nullptr) {
      api_.ClientUninitialize();
      // Stop hands back an error object or nullptr, and DeleteError takes either.
      api_.DeleteError(api_.ServerStop());
      api_.ServerUninitialize();
      FreeLibrary(api_.dll);
    }
  }
  Api api_;
};

TEST_F(HttpDll, WithoutAnInstanceTheExportsAnswerNone) {
  HelloRoutes routes;
  const Http::Client::SessionSettings session;
  EXPECT_EQ(api_.CreateSession(&session), nullptr);
  EXPECT_EQ(api_.ClientRun(), nullptr);
  EXPECT_EQ(api_.ClientStop(), nullptr);
  const Http::Client::ProxySettings proxy{"127.0.0.1", 1, "", ""};
  api_.SetProxy(&proxy);
  // Null settings make no client instance, so the next CreateSession still answers nullptr.
  api_.ClientInitialize(nullptr);
  EXPECT_EQ(api_.CreateSession(&session), nullptr);
  EXPECT_EQ(api_.ServerRun(&routes), nullptr);
  EXPECT_EQ(api_.ServerStop(), nullptr);
  EXPECT_EQ(routes.accepted, 0);
  Http::RuntimeInfo info;
  // Values no server would report here; finding them unchanged afterwards shows that the call
  // wrote nothing.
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
  // Port 0 lets the system choose, so the tests can run beside other servers. The real port has to
  // be read from GetRuntimeInfo after the run.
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
  // The port is asked for again, since each run on port 0 may get a different one.
  ASSERT_EQ(api_.ServerRun(&routes), nullptr);
  api_.GetRuntimeInfo(&info);
  reply = Get(info.Port, "/hello");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.headers.find("ServerID: first-id\r\n"), std::string::npos) << reply.headers;
  // Uninitialising a running server stops it; a new one can then take requests.
  api_.ServerUninitialize();
  // Status 0 means that the transfer itself failed, so the port is closed, as against a server
  // that answers with an error.
  EXPECT_EQ(Get(info.Port, "/hello").status, 0);
  api_.ServerInitialize("ipv4:127.0.0.1", 0, &second);
  ASSERT_EQ(api_.ServerRun(&routes), nullptr);
  api_.GetRuntimeInfo(&info);
  EXPECT_EQ(Get(info.Port, "/hello").status, 200);
  EXPECT_EQ(api_.ServerStop(), nullptr);
  EXPECT_EQ(api_.Uninitialize(), 0);
}

// A handler that raises anything gets its request answered 500; the server goes on and stops.
TEST_F(HttpDll, AHandlerThatRaisesAnswers500AndTheServerLives) {
  ASSERT_EQ(api_.Initialize(0), nullptr);
  HelloRoutes routes;
  const Http::ServerSettings settings = Settings("raising", 2);
  api_.ServerInitialize("ipv4:127.0.0.1", 0, &settings);
  ASSERT_EQ(api_.ServerRun(&routes), nullptr);
  Http::RuntimeInfo info;
  api_.GetRuntimeInfo(&info);
  // The standard error comes twice, so it is also raised after the allocation failure. Two server
  // threads take four requests or more here, so a thread lost at each raise would show.
  for (const char* path : {"/raise-standard", "/raise-allocation", "/raise-standard"}) {
    const Reply raised = Get(info.Port, path);
    EXPECT_EQ(raised.status, 500) << path;
    // The exception's own text must stay out of what the client receives.
    EXPECT_EQ(raised.body.find("handler gave up"), std::string::npos) << raised.body;
    EXPECT_EQ(Get(info.Port, "/hello").body, "Hello, world!") << path;
  }
  // No job was left behind for Stop to wait on.
  EXPECT_EQ(api_.ServerStop(), nullptr);
  EXPECT_EQ(Get(info.Port, "/hello").status, 0);
  api_.Uninitialize();
}

TEST_F(HttpDll, ATakenPortComesBackAsASerialisedBindError) {
  ASSERT_EQ(api_.Initialize(1), nullptr);
  const SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The test takes a port of the system's choosing and holds it open, so the server's bind to the
  // same address must fail.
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
  // The head is filled with 0xEE and offered as 3 bytes. Its fourth byte must still be 0xEE
  // afterwards, which shows that the library keeps to the given size.
  std::vector<unsigned char> whole(size), head(4, 0xEE);
  EXPECT_EQ(api_.SerializeError(object, whole.data(), size), size);
  EXPECT_EQ(api_.SerializeError(object, head.data(), 3), size);
  EXPECT_EQ(std::memcmp(head.data(), whole.data(), 3), 0);
  EXPECT_EQ(head[3], 0xEE);

  // Take deletes the object, so the size checks have to come before it.
  const Common::Error error = api_.Take(object);
  ASSERT_EQ(Common::Error::GetCode(error), Http::kSocketBindError);
  const Common::ErrorRecord* record = error.Record();
  EXPECT_STREQ(record->kind->GetTextField(record, "Address"), "ipv4:127.0.0.1");
  // The port is kept as text in the record, hence the comparison with its decimal form.
  EXPECT_STREQ(record->kind->GetTextField(record, "Port"), std::to_string(port).c_str());
  closesocket(holder);
  api_.Uninitialize();
}

// In a child process: once OpenSSL is initialised (the other cases do) it pins the module for good.
TEST_F(HttpDll, FreeLibraryWhileServingThenStop) {
  // The parent runs this same test again with the variable set, judges the child's result and
  // returns; the rest of the body runs in the child alone.
  if (std::getenv(kChild) == nullptr) {
    const native_testing::ChildOutput child =
        native_testing::RunSelf("HttpDll.FreeLibraryWhileServingThenStop", {std::string(kChild) + "=1"});
    EXPECT_EQ(child.status, 0u) << child.out << child.err;
    // A filter that matches no test also ends with status 0, so the summary line is needed to show
    // that the case ran.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out << child.err;
    return;
  }
  ASSERT_EQ(api_.Initialize(0), nullptr);
  HelloRoutes routes;
  const Http::ServerSettings settings = Settings("held", 2);
  api_.ServerInitialize("ipv4:127.0.0.1", 0, &settings);
  ASSERT_EQ(api_.ServerRun(&routes), nullptr);
  // A second run of the running server takes no second reference.
  ASSERT_EQ(api_.ServerRun(&routes), nullptr);
  Http::RuntimeInfo info;
  api_.GetRuntimeInfo(&info);
  // Copied out because it is the one export still called after FreeLibrary. It stays valid while
  // the server's reference holds the module.
  const Http::Api::ServerStopFn stop = api_.ServerStop;
  ASSERT_TRUE(FreeLibrary(api_.dll));
  // Tells TearDown that the library is no longer this test's to call or free.
  api_.dll = nullptr;

  // The server's reference keeps the code of its loops mapped.
  EXPECT_NE(GetModuleHandleW(L"http.dll"), nullptr);
  EXPECT_EQ(Get(info.Port, "/hello").body, "Hello, world!");
  EXPECT_EQ(Get(info.Port, "/hello").body, "Hello, world!");
  // Stop returns through the pointer got before; the library goes after it.
  EXPECT_EQ(stop(), nullptr);
  // Would fail if the second ServerRun had taken another reference, since a single Stop gives back
  // just one.
  EXPECT_TRUE(Unloaded());
  EXPECT_EQ(Get(info.Port, "/hello").status, 0);
}

// Selects the child's part in the load test: "bare" runs the case without logging.dll, and a
// different value runs the identifier case.
constexpr char kLoadLoop[] = "HTTP_DLL_TEST_LOAD_LOOP";

// The process's commit charge in bytes. Memory that is allocated and kept counts here even when it
// is paged out.
std::size_t CommittedBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PagefileUsage;
}

// Loads and unloads http.dll sixteen times in this child process; the callback runs between.
void LoadLoop(const std::function<void(Api&, int round)>& between) {
  for (int round = 0; round < 16; ++round) {
    Api api;
    // A fatal failure returns from LoadLoop, while one inside the callback leaves only the
    // callback, and the round goes on to the unload.
    ASSERT_NO_FATAL_FAILURE(api.Load());
    between(api, round);
    ASSERT_TRUE(FreeLibrary(api.dll));
    // Waiting until the module is gone makes the next LoadLibraryW a fresh load that builds the
    // library's globals anew, not one more reference to the old copy.
    ASSERT_TRUE(Unloaded()) << round;
  }
}

// In two children. A copy of this program and of http.dll in a folder of their own, where no logging.dll can
// be found, with a time setting out of its range: the load reads it without a trace line (which would load
// logging.dll under the loader lock); the warning goes out with HTTP_Initialize, which then raises the
// missing library's error. And this program, where the unload frees the server identifier the load made.
TEST(HttpDllLoad, LoadsAndUnloadsCleanWithoutLoggingAndWithASettingOutOfRange) {
  const char* mode = std::getenv(kLoadLoop);
  if (mode != nullptr && std::string(mode) == "bare") {
    LoadLoop([](Api& api, int round) {
      // Checked straight after each load, before any export is called, so it shows that the load
      // alone did not bring logging.dll in.
      ASSERT_EQ(GetModuleHandleW(L"logging.dll"), nullptr) << round;
      // The first round alone goes on to initialise; the others test a bare load and unload.
      if (round > 0) return;
      std::uint32_t raised = 0;
      try {
        // Initialize is expected to throw here, not to return an error object. The catch by type
        // also shows that the exception crosses the library's boundary intact.
        api.DeleteError(api.Initialize(0));
      } catch (const Common::Error& error) {
        raised = Common::Error::GetCode(error);
      }
      EXPECT_EQ(raised, Windows::DelayLoad::kLoadFailed);
      api.Uninitialize();
    });
    return;
  }
  if (mode != nullptr) {
    // 8u << 20 is 8388608 bytes, large enough for a kept copy to stand out from ordinary heap
    // noise.
    const std::string identifier(8u << 20, 'i');
    std::size_t before = 0;
    LoadLoop([&](Api& api, int round) {
      // Taken in the third round, before its ServerInitialize, so rounds 2 to 15 make the fourteen
      // identifiers that are measured.
      if (round == 2) before = CommittedBytes();  // after the first loads' lasting allocations
      const Http::ServerSettings settings = Settings(identifier.c_str(), 1);
      api.ServerInitialize("ipv4:127.0.0.1", 0, &settings);
      api.ServerUninitialize();
    });
    // Fourteen identifiers of 8 MB each would stay if the unload kept them.
    EXPECT_LT(CommittedBytes(), before + (32u << 20)) << before;
    return;
  }
  // Must stay equal to this test's own name, or the children would run nothing and the summary
  // check would fail.
  const char* filter = "HttpDllLoad.LoadsAndUnloadsCleanWithoutLoggingAndWithASettingOutOfRange";
  const native_testing::ChildOutput kept = native_testing::RunSelf(filter, {std::string(kLoadLoop) + "=identifier"});
  EXPECT_EQ(kept.status, 0u) << kept.out << kept.err;
  EXPECT_NE(kept.out.find("[  PASSED  ] 1 test"), std::string::npos) << kept.out << kept.err;

  wchar_t temp[MAX_PATH], program[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring folder_of_program = program;
  // Cuts after the last backslash and keeps it: "C:\\t\\a.exe" becomes "C:\\t\\", so a file name
  // can be appended directly.
  folder_of_program.resize(folder_of_program.rfind(L'\\') + 1);
  // The process number keeps two runs at the same time out of each other's folder.
  const std::wstring scratch = std::wstring(temp) + L"http-load-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(scratch.c_str(), nullptr);
  const std::wstring copy = scratch + L"\\load_test.exe";
  ASSERT_TRUE(CopyFileW(program, copy.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW((folder_of_program + L"http.dll").c_str(), (scratch + L"\\http.dll").c_str(), FALSE));
  // The child inherits this process's environment, so the variables are set just before the start
  // and removed right after it.
  SetEnvironmentVariableA(kLoadLoop, "bare");
  SetEnvironmentVariableA("QUENLOR_HTTP_SERVER_HEART_BEAT_PERIOD", "5");
  std::string command;
  for (wchar_t c : copy) command.push_back(static_cast<char>(c));
  // The quotes keep a temporary path with spaces together as one program name.
  native_testing::Child child = native_testing::StartChild("\"" + command + "\" --gtest_filter=" + filter);
  SetEnvironmentVariableA(kLoadLoop, nullptr);
  SetEnvironmentVariableA("QUENLOR_HTTP_SERVER_HEART_BEAT_PERIOD", nullptr);
  const native_testing::ChildOutput bare = native_testing::FinishChild(child, "");
  // Deletion waits for FinishChild, since Windows does not delete the image of a running program.
  // The results are checked after the clean-up, so a failing child leaves no files behind.
  DeleteFileW(copy.c_str());
  DeleteFileW((scratch + L"\\http.dll").c_str());
  RemoveDirectoryW(scratch.c_str());
  EXPECT_EQ(bare.status, 0u) << bare.out;
  EXPECT_NE(bare.out.find("[  PASSED  ] 1 test"), std::string::npos) << bare.out;
}

TEST(ClientUrl, BuildsTheUrlAndItsLabel) {
  const struct {
    const char* scheme;
    const char* host;
    std::uint32_t port;
    const char* query;
    const char* fragment;
    const char* url;
    const char* endpoint;
  } cases[] = {
      {"http", "", 8080, "a=1", "", "/p?a=1", "/p"},  // no host: no scheme, no port
      {"http", "h", 0, "", "", "http://h/p", "http://h/p"},
      {"https", "h", 0, "b=1", "c", "https://h/p?b=1#c", "https://h/p"},
      {"", "h", 81, "", "f", "h:81/p#f", "h:81/p#f"},
  };
  for (const auto& c : cases) {
    CallerUri uri;
    uri.scheme = c.scheme;
    // The user and password are set in each case and appear in no expected URL, so the test also
    // shows that they are left out.
    uri.authority = {"user", "secret", c.host, c.port};
    uri.path.full = "/p";
    uri.query = c.query;
    uri.fragment = c.fragment;
    const Http::Client::RequestUrl url = Http::Client::BuildRequestUrl(uri);
    EXPECT_EQ(url.url, c.url);
    EXPECT_EQ(url.endpoint, c.endpoint);
  }
}

TEST(ClientUrl, LoopbackTargetsBypassTheProxy) {
  // Case does not matter for the name, the whole 127 block counts, and the IPv6 form is taken with
  // or without brackets.
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.8.9.10", "::1", "[::1]"})
    EXPECT_TRUE(Http::Client::IsLoopbackHost(host)) << host;
  // Near misses: names that merely begin like a loopback host, an octet over 255, and the empty
  // host.
  for (const char* host : {"localhost.example", "128.0.0.1", "127.0.0.1.example", "10.0.0.1", "", "127.0.0.256"})
    EXPECT_FALSE(Http::Client::IsLoopbackHost(host)) << host;
}

// The Linux peers of linux_peers.py, handed over in the environment.
std::string Peer(const char* name) {
  // An unset variable reads as an empty string, which PeerPort turns into 0. SetUp uses that to
  // notice that the peers are not running.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
std::uint32_t PeerPort(const char* name) {
  return static_cast<std::uint32_t>(std::strtoul(Peer(name).c_str(), nullptr, 10));
}

// Linux curl's output (curl -s -i) for args, run by the driver through the folder HTTP_TEST_CURL.
std::string LinuxCurl(const std::vector<std::string>& args) {
  // Numbers the exchanges, so each call has files of its own and cannot pick up the reply of an
  // earlier one.
  static int next = 0;
  const std::string base = Peer("HTTP_TEST_CURL") + std::to_string(next++);
  {
    std::ofstream request(base + ".tmp");
    for (const std::string& arg : args) request << arg << "\n";
  }
  // The arguments are written under another name and then renamed, so the driver never sees a
  // half-written .args file. The block above closes the stream first, because Windows does not
  // rename a file held open this way.
  MoveFileA((base + ".tmp").c_str(), (base + ".args").c_str());
  // Waits up to 3000 * 10 ms, thirty seconds. If no .done comes, the reading goes on, and a
  // missing .out yields an empty string that fails the caller's checks.
  for (int i = 0; i < 3000 && GetFileAttributesA((base + ".done").c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(10);
  // Binary mode keeps the carriage returns, which the tests search for as "\\r\\n".
  std::ifstream in(base + ".out", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string BodyText(Http::Response& response) {
  auto& body = response.Body();
  return std::string(reinterpret_cast<const char*>(body.Data(body.Size())), body.Size());
}

// What the echo peer saw: method, path, headers and body.
Json::Value Echoed(Http::Response& response) {
  Json::Value value;
  std::istringstream text(BodyText(response));
  // A body that is not JSON is reported with its text but does not stop the test; the caller gets
  // whatever value the parser left.
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &value, nullptr)) << text.str();
  return value;
}

class HttpDllClient : public HttpDll {
 protected:
  void SetUp() override {
    // Comes before the load, so a run without peers fails with dll still nullptr, and TearDown
    // calls nothing.
    ASSERT_NE(PeerPort("HTTP_TEST_ECHO"), 0u) << "run through linux_peers.py, which starts the peers";
    HttpDll::SetUp();
    ASSERT_EQ(api_.Initialize(1), nullptr);
    settings_ = Settings("client-test", 1);
    api_.ServerInitialize("ipv4:127.0.0.1", 0, &settings_);
    ASSERT_EQ(api_.ServerRun(&routes_), nullptr);
    Http::RuntimeInfo info;
    api_.GetRuntimeInfo(&info);
    port_ = info.Port;
  }

  // The response, or none with the code of the thrown error in thrown.
  std::unique_ptr<Http::Response> Send(Http::Client::RequestSession* session, std::uint8_t method,
                                       const std::string& host, std::uint32_t port, const std::string& path,
                                       std::uint32_t& thrown, Completion& done, const std::string& scheme = "http") {
    std::unique_ptr<Http::Response> response;
    // Reset on every call, so a code from an earlier send cannot be taken for this one's. The
    // completion counter is left to run on.
    thrown = 0;
    // The same body is attached whatever the method, so an empty body at the echo peer shows that
    // the client left it out.
    auto request = std::make_unique<CallerRequest>(method, host, port, path, "posted");
    request->Uri().SetScheme(scheme);
    try {
      session->Send(std::move(request), response, done);
    } catch (const Common::Error& error) {
      thrown = Common::Error::GetCode(error);
    }
    return response;
  }

  Http::ServerSettings settings_;
  // A member and not a local of the test, because the server started in SetUp is stopped in
  // TearDown, after the test's body has ended.
  HelloRoutes routes_;
  int port_ = 0;
};

TEST_F(HttpDllClient, LinuxCurlAgainstTheLibrarysServer) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port_);
  std::string reply = LinuxCurl({url + "/hello"});
  // rfind with position 0 looks at the start of the text alone, so this tests for a prefix.
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\nServerID: "), std::string::npos) << reply;  // the first of the process
  EXPECT_NE(reply.find("\r\n\r\nHello, world!"), std::string::npos) << reply;
  reply = LinuxCurl({"-X", "PUT", "--data", "sent by curl", url + "/echo"});
  // The library's own Echo answers with the method number, 3 for PUT, and "-" because curl sent no
  // Expect header for so short a body.
  EXPECT_NE(reply.find("\r\n\r\n3 - sent by curl"), std::string::npos) << reply;
  reply = LinuxCurl({url + "/missing"});
  EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u) << reply;
}

TEST_F(HttpDllClient, SendsAndReturnsResponsesAndFailures) {
  Http::Client::ClientSettings client;
  api_.ClientInitialize(&client);
  EXPECT_EQ(api_.ClientRun(), nullptr);
  EXPECT_EQ(api_.ClientStop(), nullptr);
  Http::Client::SessionSettings settings;
  Http::Client::RequestSession* session = api_.CreateSession(&settings);
  ASSERT_NE(session, nullptr);

  std::uint32_t thrown = 0;
  Completion done;
  const std::uint32_t nginx = PeerPort("HTTP_TEST_NGINX");
  auto response = Send(session, Http::kGet, "127.0.0.1", nginx, "/hello", thrown, done);
  ASSERT_EQ(thrown, 0u);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->Status(), 200);
  EXPECT_EQ(BodyText(*response), "Hello, world!");
  EXPECT_EQ(done.calls, 1);

  // An error status is a response, with no error to the handler.
  response = Send(session, Http::kGet, "localhost", nginx, "/missing", thrown, done);
  ASSERT_EQ(thrown, 0u);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->Status(), 404);
  EXPECT_EQ(done.calls, 2);
  EXPECT_EQ(done.code, 0u);

  // Nothing listens: libcurl's 7, thrown by type across the library's boundary; the handler is not called.
  int closed_port;
  {
    // Binding and closing a listener yields a port that was free a moment ago, so a connection to
    // it is refused.
    Listener gone;
    closed_port = gone.port;
  }
  response = Send(session, Http::kGet, "127.0.0.1", closed_port, "/hello", thrown, done);
  // libcurl's result code sits in the low bits under the base, so 7, a failed connection, can be
  // compared with a simple OR.
  EXPECT_EQ(thrown, Http::kCurlErrorBase | 7u);
  EXPECT_EQ(response, nullptr);
  // Still 2 from the responses before: a failed transfer reports by throwing and does not call the
  // handler as well.
  EXPECT_EQ(done.calls, 2);
  api_.DeleteSession(session);

  // A time limit of one second against a peer that never answers: 28.
  settings.TimeLimit = 1;
  // The limit is passed when the session is made, so a new session is needed for it to take effect
  // here.
  session = api_.CreateSession(&settings);
  Send(session, Http::kGet, "127.0.0.1", PeerPort("HTTP_TEST_SILENT"), "/hello", thrown, done);
  EXPECT_EQ(thrown, Http::kCurlErrorBase | 28u);
  api_.DeleteSession(session);
}

TEST_F(HttpDllClient, MethodsBodiesAndTheEmptyExpect) {
  Http::Client::ClientSettings client;
  api_.ClientInitialize(&client);
  Http::Client::SessionSettings settings;
  Http::Client::RequestSession* session = api_.CreateSession(&settings);
  const std::uint32_t echo = PeerPort("HTTP_TEST_ECHO");
  const struct {
    std::uint8_t method;
    const char* seen;
    const char* body;
  } cases[] = {
      {Http::kGet, "GET", ""},
      {Http::kHead, "GET", ""},  // sent as GET
      {Http::kOptions, "GET", ""},
      {Http::kPost, "POST", "posted"},  // libcurl sends no "Expect" for the empty value
      {Http::kPut, "PUT", "posted"},
      {Http::kDelete, "DELETE", ""},
  };
  for (const auto& c : cases) {
    std::uint32_t thrown = 0;
    Completion done;
    auto response = Send(session, c.method, "127.0.0.1", echo, "/echo", thrown, done);
    // The casts to int make the method print as a number; a uint8_t would be streamed as a
    // character.
    ASSERT_NE(response, nullptr) << int(c.method) << " " << thrown;
    const Json::Value seen = Echoed(*response);
    EXPECT_EQ(seen["method"].asString(), c.seen) << int(c.method);
    EXPECT_EQ(seen["body"].asString(), c.body) << int(c.method);
    EXPECT_FALSE(seen["headers"].isMember("Expect")) << int(c.method);
  }
  api_.DeleteSession(session);
  // The statistics label each transfer with its endpoint and method ("" for those sent as GET).
  const std::string statistics = Get(port_, "/statistic").body;
  const std::string endpoint = "client_stats{endpoint=\"http://127.0.0.1:" + std::to_string(echo) + "/echo\", ";
  for (const char* method : {"method=\"\"", "method=\"POST\"", "method=\"PUT\"", "method=\"DELETE\""})
    EXPECT_NE(statistics.find(endpoint + method), std::string::npos) << method << "\n" << statistics;
}

// The remote target is the echo peer at the machine's non-loopback address, reached through squid, which
// lets through only the login with the backslash as it stands.
TEST_F(HttpDllClient, ProxyChoiceFollowsTheSnapshotAndSkipsLoopback) {
  const std::string remote = Peer("HTTP_TEST_REMOTE_HOST");
  // Loopback targets skip the proxy, so without another address there is nothing to send through
  // it.
  if (remote.empty()) GTEST_SKIP() << "the machine has no address but loopback";
  const std::uint32_t remote_port = PeerPort("HTTP_TEST_REMOTE_PORT");
  const std::uint32_t proxy = PeerPort("HTTP_TEST_PROXY");
  const std::string user = Peer("HTTP_TEST_PROXY_USER");
  const std::string password = Peer("HTTP_TEST_PROXY_PASSWORD");
  int closed_port;
  {
    Listener gone;
    closed_port = gone.port;
  }
  // The first default proxy refuses connections.
  Http::Client::ClientSettings client;
  client.Proxy = {"127.0.0.1", static_cast<std::uint32_t>(closed_port), user, password};
  api_.ClientInitialize(&client);
  // A second initialisation keeps the first instance and its proxy.
  Http::Client::ClientSettings other;
  other.Proxy = {"127.0.0.1", proxy, user, password};
  api_.ClientInitialize(&other);

  Http::Client::SessionSettings settings;
  // Made before SetProxy, so it keeps the default proxy of that moment, the refusing one; the
  // session made after the call gets squid.
  Http::Client::RequestSession* before = api_.CreateSession(&settings);
  const Http::Client::ProxySettings squid{"127.0.0.1", proxy, user, password};
  api_.SetProxy(&squid);
  Http::Client::RequestSession* after = api_.CreateSession(&settings);

  std::uint32_t thrown = 0;
  Completion done;
  Send(before, Http::kGet, remote, remote_port, "/echo", thrown, done);
  EXPECT_EQ(thrown, Http::kCurlErrorBase | 7u);  // through the refusing proxy
  auto response = Send(after, Http::kPost, remote, remote_port, "/echo", thrown, done);
  ASSERT_EQ(thrown, 0u);
  ASSERT_NE(response, nullptr);
  ASSERT_EQ(response->Status(), 200);
  Json::Value seen = Echoed(*response);
  EXPECT_EQ(seen["body"].asString(), "posted");
  // squid adds a Via header to what it forwards, so finding it at the echo peer proves the route.
  EXPECT_NE(seen["headers"]["Via"].asString().find("squid"), std::string::npos) << seen.toStyledString();

  // Loopback targets go direct, even with the refusing proxy.
  const std::uint32_t echo = PeerPort("HTTP_TEST_ECHO");
  for (const char* host : {"127.0.0.1", "LOCALHOST"}) {
    // Uses the session whose proxy refuses connections, so a request that went to the proxy would
    // throw 7 instead of giving a 200.
    response = Send(before, Http::kGet, host, echo, "/echo", thrown, done);
    EXPECT_EQ(thrown, 0u) << host;
    ASSERT_NE(response, nullptr) << host;
    EXPECT_EQ(response->Status(), 200) << host;
    EXPECT_FALSE(Echoed(*response)["headers"].isMember("Via")) << host;
  }
  // A session's own proxy wins over the default: a wrong password is turned away.
  Http::Client::SessionSettings own = settings;
  own.Proxy = {"127.0.0.1", proxy, user, "wrong"};
  Http::Client::RequestSession* refused = api_.CreateSession(&own);
  response = Send(refused, Http::kGet, remote, remote_port, "/echo", thrown, done);
  ASSERT_NE(response, nullptr) << thrown;
  // The proxy's refusal of a plain HTTP request is an ordinary response with a status, not a
  // thrown error.
  EXPECT_EQ(response->Status(), 403);
  // The sessions are given back here, before TearDown uninitialises the client they came from.
  api_.DeleteSession(refused);
  api_.DeleteSession(after);
  api_.DeleteSession(before);
}

TEST_F(HttpDllClient, TlsServerTrustedOnlyWithTheTestCa) {
  const std::uint32_t nginx = PeerPort("HTTP_TEST_NGINX_TLS");
  Http::Client::ClientSettings client;
  // The folder and file name are joined with nothing between, so the variable has to end with a
  // separator.
  client.Ssl.CAPath = Peer("HTTP_TEST_PKI") + "ca.pem";
  api_.ClientInitialize(&client);
  Http::Client::SessionSettings settings;
  Http::Client::RequestSession* trusting = api_.CreateSession(&settings);
  std::uint32_t thrown = 0;
  Completion done;
  auto response = Send(trusting, Http::kGet, "localhost", nginx, "/hello", thrown, done, "https");
  ASSERT_NE(response, nullptr) << thrown;
  EXPECT_EQ(BodyText(*response), "Hello, world!");
  api_.DeleteSession(trusting);
  // Needed before the next ClientInitialize, which would otherwise keep the existing instance and
  // its CA.
  api_.ClientUninitialize();

  // Without the CA the server's certificate is refused.
  const Http::Client::ClientSettings plain;
  api_.ClientInitialize(&plain);
  Http::Client::RequestSession* refusing = api_.CreateSession(&settings);
  response = Send(refusing, Http::kGet, "localhost", nginx, "/hello", thrown, done, "https");
  EXPECT_EQ(response, nullptr);
  // The upper half must be libcurl's base and the lower half some nonzero result, so the test
  // accepts whichever code libcurl gives for the refused certificate.
  EXPECT_EQ(thrown & 0xFFFF0000u, Http::kCurlErrorBase);
  EXPECT_NE(thrown & 0xFFFFu, 0u);
  api_.DeleteSession(refusing);
}

}  // namespace
