// The server through its C++ interface, in this program: InstanceImpl with the scripted routes, reached by
// libcurl and raw sockets on loopback; job states and failures read from the trace lines.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <curl/curl.h>
#include <event2/event.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "http/include/http/errors.h"
#include "http/include/http/handlers.h"
#include "http/include/http/response_sender.h"
#include "http/include/http/server_instance.h"
#include "http/include/http/statistics.h"
#include "loop_support.h"
#include "server_routes.h"
#include "testing/on_second_thread.h"
#include "testing/override.h"

namespace {

struct Reply {
  long status = 0;
  std::string headers;
  std::string body;
  CURLcode code = CURLE_OK;
};

Http::detail::SetHeadersHook real_hook = nullptr;

// libevent's next allocation on a thread, refused (and counted) once it is armed: a step that must not fail for
// want of memory is run so, and a step that may fail so is made to.
thread_local bool t_refuse_event_memory = false;
std::atomic<int> g_event_memory_refused{0};
bool RefusedHere() {
  if (!std::exchange(t_refuse_event_memory, false)) return false;
  ++g_event_memory_refused;
  return true;
}
void* EventMalloc(size_t size) { return RefusedHere() ? nullptr : std::malloc(size); }
void* EventRealloc(void* block, size_t size) { return RefusedHere() ? nullptr : std::realloc(block, size); }
void EventFree(void* block) { std::free(block); }

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    event_set_mem_functions(EventMalloc, EventRealloc, EventFree);
    http_test::InitializeLoops();
    curl_global_init(CURL_GLOBAL_ALL);
    log_ = new http_test::LineLog();
    Common::SetTraceThreshold(1);
    Http::SetServerIdentifier("srv-1");
    Http::SetServerIdentifier("srv-2");  // the first one stays
    routes_ = new http_test::TestRoutes();
    Http::ServerSettings settings;
    settings.Threads = 2;
    server_ = new Http::InstanceImpl("ipv4:127.0.0.1", 0, settings, statistics_);
    ASSERT_FALSE(server_->Run(*routes_));
    port_ = server_->GetRuntimeInfo().Port;
  }
  static void TearDownTestSuite() {
    server_->Stop();
    delete server_;
    delete routes_;
    delete log_;
    curl_global_cleanup();
  }

  static Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
                    bool send_body = false) {
    Reply reply;
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (send_body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    auto append = +[](char* data, size_t size, size_t count, void* out) {
      static_cast<std::string*>(out)->append(data, size * count);
      return size * count;
    };
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    return reply;
  }

  // Sends the pieces on a new connection, pausing between them, then reads until the server closes or the
  // time runs out.
  static std::string Exchange(const std::vector<std::string>& pieces, DWORD pause = 0, DWORD read_for = 20000,
                              bool read = true, int port = 0) {
    const SOCKET s = static_cast<SOCKET>(http_test::ConnectLoopback(port != 0 ? port : port_));
    std::string reply;
    if (s != INVALID_SOCKET) {
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) Sleep(pause);
        send(s, pieces[i].data(), static_cast<int>(pieces[i].size()), 0);
      }
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&read_for), sizeof read_for);
      char buffer[4096];
      for (int got; read && (got = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, got);
    }
    closesocket(s);
    return reply;
  }

  static inline http_test::LineLog* log_ = nullptr;
  static inline http_test::TestRoutes* routes_ = nullptr;
  static inline Http::RequestStatisticsMonitor statistics_;
  static inline Http::InstanceImpl* server_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(ServerTest, RequestsReachTheirRoutesByTextKindMethodAndPhase) {
  const struct {
    const char* method;
    const char* path;
    long status;
    const char* body;  // a part of the body
  } cases[] = {
      {"GET", "/echo", 200, "endpoint=/echo\n"},
      {"DELETE", "/echo", 200, "method=DELETE\n"},    // a route for every method
      {"GET", "/items", 200, "streaming get"},        // started at the headers
      {"POST", "/items", 200, "body=3\n"},            // started once the body is read
      {"PUT", "/items", 405, ""},
      {"GET", "/nothing", 404, ""},
      {"GET", "/first", 200, "one"},                   // the first entry per method wins
      {"GET", "/dup", 200, "dup path"},
      {"POST", "/dup", 200, "dup glob"},              // the same text joins the first stub
      {"GET", "/kz", 404, ""},                        // ... and keeps the first kind
      {"GET", "/files/a.txt", 200, "endpoint=/files/*\n"},
      {"GET", "/re/12", 200, "endpoint=^/re/[0-9]+$\n"},
      {"GET", "/re/ab", 404, ""},
      {"POST", "/statistic", 200, "caller statistic"},
      {"GET", "/statistic", 200, "server_requests_completed"},     // the built-in entry came first
      {"PUT", "/statistic", 405, ""},
  };
  for (const auto& c : cases) {
    const Reply reply = Call(c.method, c.path, "abc", std::string(c.method) == "POST");
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_NE(reply.body.find(c.body), std::string::npos) << c.method << " " << c.path << ": " << reply.body.substr(0, 200);
    if (c.status == 405 || c.status == 404) {
      EXPECT_NE(reply.headers.find("Content-Length: 0\r\n"), std::string::npos) << c.path;
      EXPECT_TRUE(reply.body.empty()) << c.path;
    }
  }
  EXPECT_GE(log_->Count("Request handler not found error", 4), 1);
  EXPECT_GE(log_->Count("Invalid engine error", 4), 1);  // the regular expression that does not compile
  EXPECT_NE(Call("GET", "/statistic").headers.find("Content-Type: text/plain\r\n"), std::string::npos);
  EXPECT_EQ(Call("POST", "/echo?x", "", true).status, 200);
}

TEST_F(ServerTest, QueryAndHeadersAreReadInPlaceWithTheRemoteAddressStandingFirst) {
  const std::string reply = Exchange({"GET /echo?a=1%202&A=3&x=x+y&z=a%00b&bare HTTP/1.1\r\nHost: h\r\n"
                                      "X-Remote-IP: 6.6.6.6\r\nx-remote-ip: 7.7.7.7\r\nX-Other: v\r\n"
                                      "Connection: close\r\n\r\n"});
  EXPECT_NE(reply.find("query=a=1 2;A=3;x=x+y;z=a;bare=;\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("get_a=1 2\n"), std::string::npos);
  EXPECT_NE(reply.find("headers=X-Remote-IP=127.0.0.1;Host=h;X-Other=v;Connection=close;\n"), std::string::npos);
  EXPECT_EQ(reply.find("6.6.6.6"), std::string::npos);
  EXPECT_NE(reply.find("lower_remote=\n"), std::string::npos);  // the exact name only
  EXPECT_NE(reply.find("beyond=null\n"), std::string::npos);
}

TEST_F(ServerTest, AStreamedBodyIsFedPieceByPiece) {
  const std::string header = "POST /stream-in HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\nConnection: close\r\n\r\n";
  const std::string reply = Exchange({header, "abc", "def", "ghi"}, 300);
  EXPECT_NE(reply.find("pieces=3 bytes=abcdefghi finished=1"), std::string::npos) << reply;

  // A stream that refuses the first piece ends the reading with its error.
  const std::string failed =
      Exchange({"POST /fail-stream-in HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\nConnection: close\r\n\r\n", "abc",
                "def"},
               300);
  EXPECT_EQ(failed.rfind("HTTP/1.1 500", 0), 0u) << failed;
  EXPECT_NE(failed.find("refused"), std::string::npos);

  // Cancelled while waiting for the next piece: the job ends at once with what it has.
  const std::string cancelled = Exchange(
      {"POST /cancel-stream-in HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\nConnection: close\r\n\r\n", "abc", "def"},
      300);
  EXPECT_NE(cancelled.find("pieces=1 bytes=abc finished=0 cancelled=" + std::to_string(Http::kReceiveJobCancelledError)),
            std::string::npos)
      << cancelled;
}

TEST_F(ServerTest, ResponsesCarryTheirLengthAndTheFirstServerIdentifier) {
  const Reply zero = Call("GET", "/zero");
  EXPECT_EQ(zero.status, 200);
  EXPECT_NE(zero.headers.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_NE(zero.headers.find("ServerID: srv-1\r\n"), std::string::npos) << zero.headers;

  const Reply own = Call("GET", "/own");
  EXPECT_EQ(CountOf(own.headers, "Content-Length:"), 1) << own.headers;
  EXPECT_NE(own.headers.find("ServerID: own-id\r\n"), std::string::npos);
  EXPECT_EQ(own.headers.find("srv-1"), std::string::npos);
  EXPECT_EQ(own.body, "{}\r\n");

  // Without a length the body ends with the connection; no length or identifier is added.
  const std::string open = Exchange({"GET /stream-out HTTP/1.1\r\nHost: h\r\n\r\n"});
  EXPECT_EQ(open.rfind("HTTP/1.1 200", 0), 0u) << open;
  EXPECT_EQ(open.find("Content-Length"), std::string::npos);
  EXPECT_EQ(open.find("ServerID"), std::string::npos);
  EXPECT_NE(open.find("\r\n\r\npart0;part1;part2;"), std::string::npos) << open;

  // With a length the request is finished when it is reached, and a further write is refused.
  const int refused = routes_->Probe().extra_write_refused;
  const Reply known = Call("GET", "/stream-out?len=18");
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(known.body, "part0;part1;part2;");
  EXPECT_TRUE(http_test::WaitUntil([&] { return routes_->Probe().extra_write_refused == refused + 1; }, 5000));
}

TEST_F(ServerTest, HandlerOutcomesBecomeAnswers) {
  const Reply thrown = Call("GET", "/throw");
  EXPECT_EQ(thrown.status, 500);
  EXPECT_NE(thrown.body.find("handler raised"), std::string::npos) << thrown.body;
  EXPECT_EQ(Call("GET", "/empty").status, 500);
  // Anything else a handler raises answers 500 with the library's message; its text goes to the trace only.
  for (const char* path : {"/raising-standard", "/raising-allocation", "/raising-sync"}) {
    const Reply raised = Call("GET", path);
    EXPECT_EQ(raised.status, 500) << path;
    EXPECT_NE(raised.body.find("Internal error"), std::string::npos) << path << raised.body;
    EXPECT_EQ(raised.body.find("raise text"), std::string::npos) << path << raised.body;
    EXPECT_EQ(Call("GET", "/first").body, "one") << path;
  }
  EXPECT_GE(log_->Count("standard raise text", 4), 1);
  EXPECT_GE(log_->Count("sync raise text", 4), 1);
  const Reply kept = Call("GET", "/kept");
  EXPECT_EQ(kept.status, 202);
  EXPECT_EQ(kept.body, "kept");
  // The client sees the error's message; its causes go to the trace only.
  const Reply chain = Call("GET", "/chain");
  EXPECT_EQ(chain.status, 500);
  EXPECT_NE(chain.body.find("outer"), std::string::npos);
  EXPECT_EQ(chain.body.find("secret"), std::string::npos);
  EXPECT_GE(log_->Count("secret", 4), 1);

  const int refused = routes_->Probe().second_completion_refused;
  const Reply twice = Call("GET", "/twice");
  EXPECT_EQ(twice.body, "first");
  EXPECT_EQ(routes_->Probe().second_completion_refused, refused + 1);

  log_->Clear();
  const Reply echo = Call("GET", "/echo");
  const std::string id = echo.body.substr(echo.body.find("id=") + 3, echo.body.find('\n', echo.body.find("id=")) -
                                                                        echo.body.find("id=") - 3);
  const std::string prefix = "S+" + id + ": RequestJobImpl @";
  EXPECT_TRUE(log_->WaitFor(prefix, 2000));
  for (const char* step : {": Created", ": StateChange: HandlingRequest", ": StateChange: SendingResponse",
                           ": StateChange: Done", ": NotifyCompleted", ": Destroyed"}) {
    EXPECT_TRUE(log_->WaitFor(step, 2000)) << step;
  }
  // A synchronous handler completes inside Handle; the send stage still starts on a later turn.
  int created = -1, sending = -1, index = 0;
  for (const auto& line : log_->Lines()) {
    if (line.text.rfind("S+" + id + ":", 0) == 0) {
      if (line.text.find("Request job created") != std::string::npos) created = index;
      if (line.text.find("StateChange: SendingResponse") != std::string::npos) sending = index;
    }
    ++index;
  }
  EXPECT_GE(created, 0);
  EXPECT_GT(sending, created);
}

TEST_F(ServerTest, AClientGoneWhileTheHandlerRunsGetsNoAnswerAndTheJobEnds) {
  log_->Clear();
  const std::string reply = Exchange({"GET /slow?ms=1000 HTTP/1.1\r\nHost: h\r\n\r\n"}, 0, 200);
  EXPECT_TRUE(reply.empty());
  EXPECT_TRUE(log_->WaitFor(": OnError", 5000));
  EXPECT_TRUE(log_->WaitFor(": CancelInnerJob", 5000));
  EXPECT_TRUE(log_->WaitFor(": NotifyCompleted", 5000));
}

TEST_F(ServerTest, AnAnnouncedBodyBeyondTheBoundIsRefused) {
  const std::string reply =
      Exchange({"POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 100000000\r\n\r\n", "abc"});
  EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply;
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
}

TEST_F(ServerTest, RunAndStopFollowTheirStates) {
  const int accepted = routes_->Accepted();
  EXPECT_FALSE(server_->Run(*routes_));
  EXPECT_EQ(routes_->Accepted(), accepted);  // a running server is not visited again

  const Http::RuntimeInfo running = server_->GetRuntimeInfo();
  EXPECT_EQ(running.Running, 1);
  EXPECT_EQ(running.Address, Common::Utf8ToWide("127.0.0.1"));
  EXPECT_GT(running.Port, 0);
  const std::string before = Call("GET", "/echo").body;

  // Stop cancels a running job and waits for it.
  const int cancelled = routes_->Probe().slow_cancelled;
  std::thread client([] { Call("GET", "/slow?ms=30000"); });
  ASSERT_TRUE(http_test::WaitUntil([] { return routes_->Probe().slow_running == 1; }, 5000));
  EXPECT_FALSE(server_->Stop());
  EXPECT_EQ(routes_->Probe().slow_cancelled, cancelled + 1);
  client.join();
  EXPECT_FALSE(server_->Stop());
  const Http::RuntimeInfo stopped = server_->GetRuntimeInfo();
  EXPECT_EQ(stopped.Running, 0);
  EXPECT_TRUE(stopped.Address.empty());
  EXPECT_EQ(stopped.Port, 0);

  ASSERT_FALSE(server_->Run(*routes_));
  EXPECT_EQ(routes_->Accepted(), accepted + 1);
  port_ = server_->GetRuntimeInfo().Port;
  const std::string after = Call("GET", "/echo").body;
  auto id = [](const std::string& body) { return std::stoull(body.substr(body.find("id=") + 3)); };
  EXPECT_GT(id(after), id(before));
}

TEST_F(ServerTest, WithoutWorkerLoopsTheMainLoopServes) {
  http_test::TestRoutes routes;
  Http::ServerSettings settings;
  settings.Threads = 0;
  Http::InstanceImpl instance("127.0.0.1", 0, settings, statistics_);
  ASSERT_FALSE(instance.Run(routes));
  const int port = instance.GetRuntimeInfo().Port;
  const std::string reply = Exchange({"GET /echo HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}, 0, 20000,
                                     true, port);
  EXPECT_NE(reply.find("endpoint=/echo"), std::string::npos) << reply;
  EXPECT_FALSE(instance.Stop());
}

// A callback whose headers hook fails stays on the engine: its stub stays with it, unrouted, and answers 404;
// a later route of the same text is refused as well, and every other route is served.
TEST_F(ServerTest, AFailedHeadersHookLeavesAnUnroutedStub) {
  http_test::TestRoutes routes;
  Http::ServerSettings settings;
  settings.Threads = 1;
  Http::InstanceImpl instance("ipv4:127.0.0.1", 0, settings, statistics_);
  {
    native_testing::Override failing(Http::detail::g_header_hook_calls.set_headers_hook,
                                     [](evhtp_callback* callback, Http::RequestHandlerStub* stub) {
                                       return stub->Path() == "/first" ? -1 : real_hook(callback, stub);
                                     });
    real_hook = failing.saved();
    log_->Clear();
    ASSERT_FALSE(instance.Run(routes));
  }
  const int port = instance.GetRuntimeInfo().Port;
  EXPECT_EQ(log_->Count("Invalid engine error", 4), 3);  // both "/first" routes and the bad expression
  for (int i = 0; i < 2; ++i) {
    const std::string refused =
        Exchange({"GET /first HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}, 0, 20000, true, port);
    EXPECT_EQ(refused.rfind("HTTP/1.1 404", 0), 0u) << refused;
    EXPECT_NE(refused.find("Content-Length: 0\r\n"), std::string::npos) << refused;
  }
  const std::string served =
      Exchange({"GET /echo HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}, 0, 20000, true, port);
  EXPECT_NE(served.find("endpoint=/echo"), std::string::npos) << served;
  EXPECT_FALSE(instance.Stop());
}

// At the request's first stage line, before the handler runs (the job's own set-up): throws, or has the loop
// thread's next libevent allocation refused, which is the handler's completion's task.
class RefusingSink final : public http_test::LineSink {
 public:
  using http_test::LineSink::Message;
  void Message(const char*, std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar* text) override {
    std::string narrow;
    for (; text != nullptr && *text != 0; ++text) narrow.push_back(static_cast<char>(*text));
    if (narrow.find("Request started") == std::string::npos) return;
    if (narrow.find("setup=refused") != std::string::npos) throw std::bad_alloc();
    if (narrow.find("setup=no-event") != std::string::npos) t_refuse_event_memory = true;
  }
};

// A job whose set-up throws, or cannot make its completion's task, is answered 500 and leaves its loop's
// registry: the server's stop does not wait for it (a stop that never comes back ends the program with
// status 3).
TEST_F(ServerTest, AJobWhoseSetUpThrowsDoesNotHoldTheStop) {
  http_test::TestRoutes routes;
  Http::ServerSettings settings;
  settings.Threads = 1;
  Http::InstanceImpl instance("127.0.0.1", 0, settings, statistics_);
  ASSERT_FALSE(instance.Run(routes));
  const int port = instance.GetRuntimeInfo().Port;
  for (const std::string setup : {"refused", "no-event"}) {
    const int events_refused = g_event_memory_refused.load();
    RefusingSink refusing;
    Common::RegisterTraceLogic(&refusing);
    const std::string refused = Exchange(
        {"GET /echo?setup=" + setup + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}, 0, 20000, true, port);
    Common::UnregisterTraceLogic(&refusing);
    EXPECT_EQ(refused.rfind("HTTP/1.1 500", 0), 0u) << setup << ": " << refused;
    EXPECT_EQ(g_event_memory_refused.load(), events_refused + (setup == "no-event" ? 1 : 0)) << setup;
    const std::string served =
        Exchange({"GET /echo HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}, 0, 20000, true, port);
    EXPECT_NE(served.find("endpoint=/echo"), std::string::npos) << setup << ": " << served;
  }
  EXPECT_FALSE(native_testing::OnSecondThread([&instance] { return static_cast<bool>(instance.Stop()); },
                                              std::chrono::seconds(60),
                                              "the server's stop waits for a job that never ends"));
}

// An asynchronous handler that answers from a thread of its own, where libevent's next allocation is refused.
class AnswerWithoutEventMemory final : public Http::RequestHandler, public Http::HandlerSet {
 public:
  ~AnswerWithoutEventMemory() override {
    if (worker_.joinable()) worker_.join();
  }
  void Accept(Http::HandlerVisitor& visitor) override { visitor.VisitPath({"/late", Http::kGet}, false, *this); }
  void Handle(Http::Async::JobPtr&, std::unique_ptr<Http::Request>, std::unique_ptr<Http::Response>& response,
              Http::Async::ActionHandler& completion) override {
    worker_ = std::thread([&response, &completion] {
      response = Http::MakeResponse(200, "answered late");
      t_refuse_event_memory = true;
      completion.OnComplete({});
    });
  }

 private:
  std::thread worker_;
};

// The completion's task is made with the completion, so the handler's call cannot fail for want of memory
// and the job ends in its loop alone: the answer goes out.
TEST_F(ServerTest, ACompletionFromAnotherThreadNeedsNoMemoryToReachTheLoop) {
  AnswerWithoutEventMemory late;
  Http::ServerSettings settings;
  settings.Threads = 1;
  Http::InstanceImpl instance("127.0.0.1", 0, settings, statistics_);
  ASSERT_FALSE(instance.Run(late));
  const int refused = g_event_memory_refused.load();
  const std::string reply = Exchange({"GET /late HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}, 0, 20000,
                                     true, instance.GetRuntimeInfo().Port);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find("answered late"), std::string::npos) << reply;
  EXPECT_EQ(g_event_memory_refused.load(), refused);
  EXPECT_FALSE(native_testing::OnSecondThread([&instance] { return static_cast<bool>(instance.Stop()); },
                                              std::chrono::seconds(60),
                                              "the server's stop waits for a job that never ends"));
}

// Throws once, at the first stage line that holds its text.
class ThrowOnceSink final : public http_test::LineSink {
 public:
  explicit ThrowOnceSink(const char* text) : text_(text) {}
  using http_test::LineSink::Message;
  void Message(const char*, std::int32_t, std::uint16_t, std::uint16_t,
               const Common::WideChar* text) override {
    std::string narrow;
    for (; text != nullptr && *text != 0; ++text) narrow.push_back(static_cast<char>(*text));
    if (narrow.find(text_) != std::string::npos && !thrown_.exchange(true)) throw std::bad_alloc();
  }
  bool Thrown() const { return thrown_.load(); }

 private:
  const char* text_;
  std::atomic<bool> thrown_{false};
};

// A throw in the loop between the handler's outcome and the job's end (the handler stage's end, the send
// stage's start and end) ends the job with the error and closes the connection; one after the asynchronous
// handler got its completion leaves the stage to the handler, which still answers, and one in the stage line
// of the handler's completion is only a lost line. Every time the loop serves on, and the server's stop does
// not wait for the job.
TEST_F(ServerTest, AThrowInTheLoopEndsTheJobOrLeavesItToItsHandler) {
  const struct {
    const char* line;
    const char* path;
    bool answered;  // by the handler, with its body
    const char* body;
  } cases[] = {
      {"Response initialized", "/echo", true, "endpoint=/echo"},
      {"Request completed", "/echo", false, ""},
      {"Response started", "/echo", false, ""},
      {"Request job created.", "/slow?ms=300", true, "slow done"},
      {"Response completed", "/echo", true, "endpoint=/echo"},  // sent whole before the send stage ends
  };
  http_test::TestRoutes routes;
  Http::ServerSettings settings;
  settings.Threads = 1;
  Http::InstanceImpl instance("127.0.0.1", 0, settings, statistics_);
  ASSERT_FALSE(instance.Run(routes));
  const int port = instance.GetRuntimeInfo().Port;
  for (const auto& c : cases) {
    ThrowOnceSink sink(c.line);
    Common::RegisterTraceLogic(&sink);
    const std::string reply =
        Exchange({std::string("GET ") + c.path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}, 0,
                 20000, true, port);
    Common::UnregisterTraceLogic(&sink);
    EXPECT_TRUE(sink.Thrown()) << c.line;
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0) == 0, c.answered) << c.line << ": " << reply;
    EXPECT_NE(reply.find(c.body), std::string::npos) << c.line << ": " << reply;
    const std::string served =
        Exchange({"GET /echo HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}, 0, 20000, true, port);
    EXPECT_NE(served.find("endpoint=/echo"), std::string::npos) << c.line << ": " << served;
  }
  EXPECT_FALSE(native_testing::OnSecondThread([&instance] { return static_cast<bool>(instance.Stop()); },
                                              std::chrono::seconds(60),
                                              "the server's stop waits for a job that never ends"));
}

// The stop cancels a running job with lines on the stopping thread and then in the loop: whichever of them
// throws, the handler's cancel is reached and the stop ends with no error and no throw.
TEST_F(ServerTest, AThrowingCancelLineStopsNeitherTheCancelNorTheStop) {
  for (const char* line : {"CancelRequest", "SignalCancel", "CancelSignalled"}) {
    http_test::TestRoutes routes;
    Http::ServerSettings settings;
    settings.Threads = 1;
    Http::InstanceImpl instance("127.0.0.1", 0, settings, statistics_);
    ASSERT_FALSE(instance.Run(routes));
    const int port = instance.GetRuntimeInfo().Port;
    std::thread client([port] {
      Exchange({"GET /slow?ms=30000 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}, 0, 40000, true, port);
    });
    ASSERT_TRUE(http_test::WaitUntil([&routes] { return routes.Probe().slow_running == 1; }, 5000)) << line;
    ThrowOnceSink sink(line);
    Common::RegisterTraceLogic(&sink);
    const bool stopped = native_testing::OnSecondThread(
        [&instance] {
          try {
            return !instance.Stop();
          } catch (...) {
            return false;
          }
        },
        std::chrono::seconds(60), "the server's stop waits for a job that never ends");
    Common::UnregisterTraceLogic(&sink);
    client.join();
    EXPECT_TRUE(stopped) << line;
    EXPECT_EQ(instance.GetRuntimeInfo().Running, 0) << line;
    EXPECT_TRUE(sink.Thrown()) << line;
    EXPECT_EQ(routes.Probe().slow_cancelled, 1) << line;
  }
}

TEST_F(ServerTest, BindAndTlsFailuresLeaveTheInstanceStopped) {
  http_test::TestRoutes routes;
  const struct {
    const char* address;
    bool tls;
    std::uint32_t code;
  } cases[] = {
      {"ipv4:192.0.2.1", false, Http::kSocketBindError},  // not an address of this machine
      {"unix:/tmp/server", false, Http::kSocketBindError},
      {"ipv4:127.0.0.1", true, Http::kInvalidEngineError},  // no such certificate and key
  };
  for (const auto& c : cases) {
    Http::ServerSettings settings;
    settings.Ssl.Enabled = c.tls;
    settings.Ssl.PemFile = "C:\\missing\\server.pem";
    settings.Ssl.PrivFile = "C:\\missing\\server.key";
    Http::InstanceImpl instance(c.address, 0, settings, statistics_);
    const Common::Error error = instance.Run(routes);
    EXPECT_EQ(Common::Error::GetCode(error), c.code) << c.address;
    EXPECT_EQ(instance.GetRuntimeInfo().Running, 0);
  }
}

}  // namespace
