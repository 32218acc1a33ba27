// The request context on real libevhtp requests: a libevhtp server in this program on a worker loop of the
// threading model, reached by libcurl and by raw sockets. Stage times come from the clock's function table.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <curl/curl.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <evhtp/evhtp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "common/trace_logic.h"
#include "evhtp_request.h"
#include "http/include/http/clock.h"
#include "http/include/http/errors.h"
#include "http/include/http/request_context.h"
#include "http/include/http/settings.h"
#include "http/include/http/statistics.h"
#include "http/include/http/threading_model.h"
#include "loop_support.h"

namespace {

using Context = std::shared_ptr<Http::RequestContext>;
using Handler = std::function<void(evhtp_request_t*)>;

// ---- The clock the stages read.
std::atomic<std::int64_t> g_now{10000000};
BOOL WINAPI FakeFrequency(LARGE_INTEGER* frequency) {
  // At 1000 counts a second, one step of g_now is one millisecond, so adding 2001 to it makes a
  // stage last 2001 ms without any waiting.
  frequency->QuadPart = 1000;
  return TRUE;
}
BOOL WINAPI FakeCounter(LARGE_INTEGER* counter) {
  counter->QuadPart = g_now;
  return TRUE;
}
// The tick source stays at 0, so the stage times in these tests come from the counter alone.
DWORD WINAPI FakeTicks() {
  return 0;
}
constexpr Http::ClockApi kFakeClock = {FakeFrequency, FakeCounter, FakeTicks};

// ---- The server: every request goes to the handler of the running test, on the worker thread.
Handler g_on_request;
Handler g_on_headers;  // "/body" only, as soon as its headers are read
std::atomic<std::uint64_t> g_ids{0};

void OnRequest(evhtp_request_t* request, void*) {
  // The handler is empty between tests; a request arriving then is left unanswered.
  if (g_on_request) g_on_request(request);
}

evhtp_res OnHeaders(evhtp_request_t* request, evhtp_headers_t*, void*) {
  if (g_on_headers) g_on_headers(request);
  // EVHTP_RES_OK lets libevhtp go on to read the body, after which the request reaches OnRequest
  // as well.
  return EVHTP_RES_OK;
}

void Reply(evhtp_request_t* request, const std::string& body) {
  // The body has to be in buffer_out before evhtp_send_reply, which builds the response from that
  // buffer.
  evbuffer_add(request->buffer_out, body.data(), body.size());
  evhtp_send_reply(request, EVHTP_RES_OK);
}

// Changes the global trace threshold for one scope and puts the old value back, even when an
// assertion leaves the scope early.
struct Threshold {
  explicit Threshold(int level) : before(Common::GetTraceThreshold()) { Common::SetTraceThreshold(level); }
  ~Threshold() { Common::SetTraceThreshold(before); }
  int before;
};

// One server and one worker loop serve the whole suite through static members. Each test installs
// its handlers, sends requests from the test thread and checks afterwards what the handlers left
// in its locals.
class RequestContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before event_base_new: libevent gives locks only to bases created after its thread
    // support is on.
    http_test::InitializeLoops();
    curl_global_init(CURL_GLOBAL_ALL);
    base_ = event_base_new();
    server_ = evhtp_new(base_, nullptr);
    evhtp_set_gencb(server_, &OnRequest, nullptr);
    evhtp_callback_t* body = evhtp_set_cb(server_, "/body", &OnRequest, nullptr);
    // The cast switches off type checking, so OnHeaders must keep the exact signature libevhtp
    // uses for evhtp_hook_on_headers.
    evhtp_callback_set_hook(body, evhtp_hook_on_headers,
                            reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(&OnHeaders)), nullptr);
    Http::ThreadingSettings settings;
    // With a single worker, handlers run one after another, and a handler that blocks holds up
    // every other request.
    settings.threads = 1;
    // The raw pointer gives up automatic deletion so that teardown can choose the moment, before
    // the base is freed.
    model_ = Http::ThreadingModel::Create(base_, &statistics_, settings, server_).release();
    ASSERT_NE(model_, nullptr);
    // Port 0 lets the system pick a free port; getsockname then reads it back for the clients.
    ASSERT_EQ(evhtp_bind_socket(server_, "ipv4:127.0.0.1", 0, 128), 0);
    sockaddr_in address{};
    int length = sizeof address;
    getsockname(evconnlistener_get_fd(server_->server), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    model_->Start();
  }
  static void TearDownTestSuite() {
    // The loops are stopped before anything they use is freed. The base goes last, because both
    // the server and the model were created on it.
    model_->Stop();
    evhtp_unbind_socket(server_);
    evhtp_free(server_);
    delete model_;
    event_base_free(base_);
    curl_global_cleanup();
  }
  void SetUp() override { Http::SetClockApiForTest(&kFakeClock); }
  void TearDown() override {
    // The handlers capture locals of the test body by reference, so they must not be left for a
    // later test to run.
    g_on_request = nullptr;
    g_on_headers = nullptr;
    Http::SetClockApiForTest(nullptr);
  }

  static Context MakeContext(evhtp_request_t* request, Http::RequestStatisticsMonitor& monitor) {
    // The context needs the lock of the loop that owns the connection, so it is looked up through
    // the request's own thread.
    Http::ThreadContext* loop = Http::ThreadContextOf(request->conn->thread);
    EXPECT_NE(loop, nullptr);
    return std::make_shared<Http::RequestContext>('S', ++g_ids, "/test", request->conn, request,
                                                  loop->context_lock, monitor);
  }

  // libcurl's GET of the path; the status, or 0 with curl's code in curl_code.
  static long Get(const std::string& path, CURLcode* curl_code = nullptr) {
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Discards the body but reports all of it as consumed; any other count would make curl abort
    // with a write error.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (curl_code != nullptr) *curl_code = code;
    // A failed transfer gives 0 even if a status line had already arrived.
    return code == CURLE_OK ? status : 0;
  }

  // Sends the bytes on a new connection; then, when asked, reads until the server closes. The socket is
  // closed at the end either way.
  static std::string Exchange(const std::string& bytes, bool read_reply, DWORD pause_before_close = 0) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
      DWORD timeout = 20000;
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
      char buffer[4096];
      // Without read_reply the loop ends before its first recv. With it, recv returns 0 when the
      // server closes and a negative value after the 20-second timeout, so requests that read
      // should ask for "Connection: close".
      for (int got; read_reply && (got = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, got);
      // Keeps the connection open a little longer, so the server can handle what was sent before
      // it sees the close.
      Sleep(pause_before_close);
    }
    closesocket(s);
    return reply;
  }

  static std::string Body(const std::string& reply) {
    const auto at = reply.find("\r\n\r\n");
    // The 4 skips the blank-line separator itself; a reply without one gives an empty body.
    return at == std::string::npos ? "" : reply.substr(at + 4);
  }

  static inline event_base* base_ = nullptr;
  static inline evhtp_t* server_ = nullptr;
  static inline Http::ThreadingModel* model_ = nullptr;
  static inline Http::RequestStatisticsMonitor statistics_;
  static inline int port_ = 0;
};

std::string FirstLine(const std::string& text) {
  // Without a newline, find returns npos and substr yields the whole text.
  return text.substr(0, text.find('\n'));
}

TEST_F(RequestContextTest, AnOriginFormRequestIsDescribedByItsLineAndHeaders) {
  std::string description;
  bool on_loop_thread = false;
  g_on_request = [&](evhtp_request_t* request) {
    // Declared before the context so that it is destroyed after it: a context still reports to its
    // monitor when it ends.
    Http::RequestStatisticsMonitor monitor;
    Context context = MakeContext(request, monitor);
    context->SetRequest(*http_test::WrapRequest(request, true));
    description = context->RequestDescription();
    // GetRawRequest throws on a wrong thread, so reaching the comparison already shows that the
    // handler runs on the loop thread.
    on_loop_thread = context->GetRawRequest() == request;
    Reply(request, "ok");
  };
  // The handler fills the locals before it replies, and Get returns after the reply, so they can
  // be read from here on.
  ASSERT_EQ(Get("/a/b?x=1"), 200);
  EXPECT_EQ(description, "GET /a/b?x=1 HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(port_) + "\nAccept: */*");
  EXPECT_TRUE(on_loop_thread);
}

TEST_F(RequestContextTest, AnAbsoluteUriIsDescribedWithItsAuthorityAndAnUnknownSchemeLeftOut) {
  g_on_request = [&](evhtp_request_t* request) {
    Http::RequestStatisticsMonitor monitor;
    Context context = MakeContext(request, monitor);
    context->SetRequest(*http_test::WrapRequest(request, true));
    // Sends the description back as the body, so the raw client can compare it without sharing a
    // variable.
    Reply(request, context->RequestDescription());
  };
  const struct {
    const char* line;
    const char* described;
  } cases[] = {
      {"GET foo://h/x HTTP/1.1", "GET h/x HTTP/1.1"},
      {"GET http://h:81/x?q#f HTTP/1.0", "GET http://h:81/x?q#f HTTP/1.0"},
  };
  for (const auto& c : cases) {
    const std::string reply = Exchange(std::string(c.line) + "\r\nConnection: close\r\n\r\n", true);
    // The last 8 characters of the request line are its version, so "HTTP/1.0" must be answered
    // with "HTTP/1.0 200", the first 12 characters of the reply.
    EXPECT_EQ(reply.substr(0, 12), std::string(c.line).substr(std::string(c.line).size() - 8) + " 200")
        << reply;
    // Just the first line is compared, because the description goes on with the Connection header.
    EXPECT_EQ(FirstLine(Body(reply)), c.described) << reply;
  }
}

TEST_F(RequestContextTest, StagesWriteDebugLinesOnlyAtThresholdOne) {
  // The same stages run at both thresholds. LineLog asks for all levels, so the missing lines at 2
  // are not the sink's own filtering.
  for (const int threshold : {1, 2}) {
    Threshold level(threshold);
    http_test::LineLog log;
    std::uint64_t id = 0;
    g_on_request = [&](evhtp_request_t* request) {
      Http::RequestStatisticsMonitor monitor;
      Context context = MakeContext(request, monitor);
      id = context->GetId();
      context->SetRequest(*http_test::WrapRequest(request, true));
      context->RequestStarted();
      context->RequestJobCreated();
      // This is the one stage given an error; it must change the wording to "with error" while the
      // line stays at level 1.
      context->RequestCompleted(Common::MakeError(COMMON_ERROR_SITE, 0x0294002B));
      auto response = Http::MakeResponse(200, "ok");
      context->ResponseInitialized(response.get(), {});
      context->ResponseStarted();
      context->ResponseJobCreated();
      context->ResponseCompleted({});
      Reply(request, "ok");
    };
    ASSERT_EQ(Get("/s"), 200);
    const std::string prefix = "S+" + std::to_string(id) + ": ";
    if (threshold == 1) {
      EXPECT_EQ(log.Count(prefix + "Request started: GET /s HTTP/1.1\nHost: ", 1), 1);
      EXPECT_EQ(log.Count(prefix + "Request job created.", 1), 1);
      EXPECT_EQ(log.Count(prefix + "Request completed with error.", 1), 1);
      EXPECT_EQ(log.Count(prefix + "Response initialized successfully.", 1), 1);
      EXPECT_EQ(log.Count(prefix + "Response started:\n200\nBody size, bytes: 2", 1), 1);
      EXPECT_EQ(log.Count(prefix + "Response job created.", 1), 1);
      EXPECT_EQ(log.Count(prefix + "Response completed successfully.", 1), 1);
      // Counting by prefix alone catches extra lines: seven stages, seven lines.
      EXPECT_EQ(log.Count(prefix), 7);
    } else {
      EXPECT_EQ(log.Count(prefix), 0);
    }
  }
}

// Each block uses a fresh context and moves the clock by a chosen amount. Level 3 lines are the
// warnings and level 4 the errors; which one a late initialization gets depends on the thread that
// finishes it.
TEST_F(RequestContextTest, StagesPastTheirLimitsAreWarnedOrReportedAsErrors) {
  http_test::LineLog log;
  std::uint64_t quiet = 0, warned = 0, same_thread = 0, other_thread = 0;
  g_on_request = [&](evhtp_request_t* request) {
    Http::RequestStatisticsMonitor monitor;
    {
      Context context = MakeContext(request, monitor);
      quiet = context->GetId();
      // Exactly 2000 ms is still within the limit and stays silent; 2001 ms in the next block is
      // the first value to be reported.
      g_now += 2000;
      context->RequestJobCreated();
    }
    {
      Context context = MakeContext(request, monitor);
      warned = context->GetId();
      g_now += 2001;
      context->RequestJobCreated();
    }
    {
      Context context = MakeContext(request, monitor);
      same_thread = context->GetId();
      context->RequestStarted();
      g_now += 3500;
      // Finishing on the loop thread means the loop itself was blocked for the 3500 ms, hence the
      // "synchronously" wording and the error level. The null response must also be described and
      // recorded as empty.
      context->ResponseInitialized(nullptr, {});
      const Http::ServerRequestRecord record = context->Record();
      EXPECT_EQ(record.status, 0);
      EXPECT_EQ(record.response_claimed, 0u);
      EXPECT_EQ(record.response_preloaded, 0u);
      EXPECT_EQ(context->ResponseDescription(), "[empty response]");
    }
    {
      Context context = MakeContext(request, monitor);
      other_thread = context->GetId();
      context->RequestStarted();
      g_now += 3500;
      // The same 3500 ms ends on another thread here, so it is only a warning. The raw context
      // pointer stays valid because Wait returns before the block releases the context.
      Common::Thread thread(
          [](void* argument) -> DWORD {
            static_cast<Http::RequestContext*>(argument)->ResponseInitialized(nullptr, {});
            return 0;
          },
          context.get());
      thread.Wait();
    }
    Reply(request, "ok");
  };
  ASSERT_EQ(Get("/limits"), 200);
  // Puts the context's id in front, so that lines of the four contexts cannot be mistaken for each
  // other.
  auto line = [](std::uint64_t id, const std::string& text) {
    return "S+" + std::to_string(id) + ": " + text;
  };
  EXPECT_EQ(log.Count(line(quiet, "Request job creation exceeded")), 0);
  EXPECT_EQ(log.Count(line(warned, "Request job creation exceeded limit, took 2001 millisecs."), 3), 1);
  EXPECT_EQ(log.Count(line(same_thread,
                           "Response initialization completed synchronously and exceeded limit, "
                           "took 3500 millisecs."),
                      4),
            1);
  EXPECT_EQ(log.Count(line(other_thread, "Response initialization exceeded limit, took 3500 millisecs."), 3),
            1);
}

TEST_F(RequestContextTest, AResponseIsDescribedAndSizedFromItsHeadersAndBody) {
  g_on_request = [&](evhtp_request_t* request) {
    Http::RequestStatisticsMonitor monitor;
    Context context = MakeContext(request, monitor);
    auto response = Http::MakeResponse(201, "hello");
    // Deliberately disagrees with the 5-byte body. The header is described as it stands, but both
    // recorded sizes come from the body: 5, not 99.
    response->Headers().Set("Content-Length", "99");
    response->Headers().Set("Content-Type", "text/plain");
    context->ResponseInitialized(response.get(), Common::MakeError(COMMON_ERROR_SITE, 0x02940021));
    const Http::ServerRequestRecord record = context->Record();
    EXPECT_EQ(context->ResponseDescription(),
              "201\nContent-Length: 99\nContent-Type: text/plain\nBody size, bytes: 5");
    EXPECT_EQ(record.status, 201);
    EXPECT_EQ(record.response_claimed, 5u);
    EXPECT_EQ(record.response_preloaded, 5u);
    // The error is kept as text, in hex padded to eight digits, and does not stop the response
    // from being recorded.
    EXPECT_EQ(record.response_initialized_error_text, "0x02940021");
    Reply(request, "ok");
  };
  ASSERT_EQ(Get("/response"), 200);
}

// The headers hook sees the request before its body: 10 bytes claimed from Content-Length, none
// loaded. The second SetRequest, once the body is in, must raise the loaded count to 10 and leave
// the claim at 10 without adding to it.
TEST_F(RequestContextTest, ABodyStillArrivingIsClaimedByItsLengthAndCountedOnceLoaded) {
  Context context;
  Http::RequestStatisticsMonitor monitor;
  Http::ServerRequestRecord arriving, loaded;
  g_on_headers = [&](evhtp_request_t* request) {
    context = MakeContext(request, monitor);
    context->SetRequest(*http_test::WrapRequest(request, false));
    arriving = context->Record();
  };
  g_on_request = [&](evhtp_request_t* request) {
    context->SetRequest(*http_test::WrapRequest(request, true));
    loaded = context->Record();
    Reply(request, "ok");
    // The context is declared before the monitor and would outlive it at the end of the test, so
    // it is released explicitly while the monitor still exists.
    context.reset();
  };
  const std::string reply =
      Exchange("POST /body HTTP/1.1\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789", true);
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(arriving.request_claimed, 10u);
  EXPECT_EQ(arriving.request_preloaded, 0u);
  EXPECT_EQ(loaded.request_claimed, 10u);
  EXPECT_EQ(loaded.request_preloaded, 10u);
}

TEST_F(RequestContextTest, AClientGoneMidBodyIsAnInternalErrorForTheErrorCallback) {
  struct Callback final : Http::ErrorCallback {
    void OnError(const Common::Error& error) override {
      // The error is stored before the event is set, so the waiting test reads a finished value.
      this->error = error;
      called.Set();
    }
    Common::Error error;
    Common::Event called{true, false};
  } callback;
  http_test::LineLog log;
  Context context;
  Http::RequestStatisticsMonitor monitor;
  g_on_headers = [&](evhtp_request_t* request) {
    context = MakeContext(request, monitor);
    context->SetErrorCallback(&callback);
  };
  // Sends 10 of the 100 announced bytes, then waits 200 ms before closing, which gives the headers
  // hook time to create the context and set its callback.
  Exchange("POST /body HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789", false, 200);
  ASSERT_TRUE(callback.called.Wait(20000));
  EXPECT_EQ(Common::Error::GetCode(callback.error), Http::kInternalError);
  const auto* record = callback.error.Record();
  auto field = [&](const char* name) {
    const char* text = record->kind->GetTextField(record, name);
    // GetTextField can return null for a name; the placeholder keeps that from being turned into a
    // std::string.
    return std::string(text != nullptr ? text : "<none>");
  };
  // A client that closes counts as a connection failure, not as a timeout or a parser error.
  EXPECT_EQ(field("Connection"), "1");
  EXPECT_EQ(field("Timeout"), "0");
  EXPECT_EQ(field("Parser"), "0");
  EXPECT_TRUE(context->IsRequestDestroyed());
  EXPECT_EQ(log.Count("S+" + std::to_string(context->GetId()) + ":\n", 4), 1);
  // On its own loop thread the context now refuses access, and closing is only logged.
  struct Probe {
    Http::EvTaskQueue* queue;
    Http::RequestContext* context;
    Http::EvTaskQueue::TaskRecord record;
    std::string text = "no refusal";
    Common::Event done{true, false};
    static void Run(std::intptr_t, short, void* argument) {
      auto* probe = static_cast<Probe*>(argument);
      // The task cancels its own record before setting the event, since the record lives in a
      // local of the test, which may return once the event is set.
      probe->queue->Cancel({&probe->record});
      try {
        probe->context->GetRawRequest();
      } catch (const char* text) {
        // Refusals are thrown as plain C strings, so the catch takes const char*, and the text
        // tells one refusal from another.
        probe->text = text;
      }
      probe->context->CloseConnection();  // logged only
      // Set last, because the test reads the text and counts the log lines as soon as it wakes.
      probe->done.Set();
    }
  } probe{model_->Workers().begin()->second->queue.get(), context.get()};
  probe.queue->PostTask(probe.record, &Probe::Run, &probe, 0, false);
  ASSERT_TRUE(probe.done.Wait(20000));
  EXPECT_EQ(probe.text, "This method must be called under !IsRequestDestroyed() check!");
  EXPECT_EQ(
      log.Count("S+" + std::to_string(context->GetId()) + ":\nConnection close on destroyed request", 4), 1);
  context.reset();
}

TEST_F(RequestContextTest, AFinishedRequestEndsWithoutAnError) {
  struct Callback final : Http::ErrorCallback {
    void OnError(const Common::Error&) override { ++calls; }
    // Atomic because the callback would run on the loop thread while the test thread reads the
    // count.
    std::atomic<int> calls{0};
  } callback;
  Context context;
  Http::RequestStatisticsMonitor monitor;
  g_on_request = [&](evhtp_request_t* request) {
    context = MakeContext(request, monitor);
    context->SetErrorCallback(&callback);
    Reply(request, "ok");
  };
  ASSERT_EQ(Get("/finished"), 200);
  // The client can have its reply before the worker has let go of the request, so the test polls
  // for that before checking that no error was reported.
  ASSERT_TRUE(http_test::WaitUntil([&] { return context->IsRequestDestroyed(); }, 20000));
  EXPECT_EQ(callback.calls, 0);
  context.reset();
}

TEST_F(RequestContextTest, ClosingTheConnectionTwiceFreesItOnce) {
  http_test::LineLog log;
  Context context;
  Http::RequestStatisticsMonitor monitor;
  Http::EvTaskQueue::TaskRecord record;
  Http::EvTaskQueue* queue = nullptr;
  std::atomic<bool> closed{false};
  bool refused_off_thread = false;
  // Static because the posted callback is a lambda without captures and could not reach a local;
  // the function it holds captures the test's locals and is assigned anew on each run.
  static std::function<void()> close_task;
  close_task = [&] {
    queue->Cancel({&record});
    context->CloseConnection();
    // The first call already detached the context from its request, and this one must then do
    // nothing, not even log.
    context->CloseConnection();
    closed = true;
  };
  g_on_request = [&](evhtp_request_t* request) {
    context = MakeContext(request, monitor);
    // The exit code carries the result back: 1 for the expected wrong-thread text, 0 for another
    // text or no refusal at all.
    Common::Thread other(
        [](void* argument) -> DWORD {
          try {
            static_cast<Http::RequestContext*>(argument)->GetRawRequest();
          } catch (const char* text) {
            return std::string(text) == Http::kWrongThreadText ? 1 : 0;
          }
          return 0;
        },
        context.get());
    other.Wait();
    refused_off_thread = other.GetExitCode() == 1;
    queue = Http::ThreadContextOf(request->conn->thread)->queue.get();
    // The close is posted to the loop's queue and no reply is sent, so the connection is not torn
    // down from within libevhtp's own request callback.
    queue->PostTask(
        record, [](std::intptr_t, short, void*) { close_task(); }, nullptr, 0, false);
  };
  CURLcode code = CURLE_OK;
  EXPECT_EQ(Get("/close", &code), 0);
  // curl reports this when the server closes without having sent a single byte.
  EXPECT_EQ(code, CURLE_GOT_NOTHING);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(refused_off_thread);
  EXPECT_TRUE(context->IsRequestDestroyed());
  EXPECT_EQ(log.Count("Connection close on destroyed request"), 0);
  // An empty search text is found in any line, so this counts all lines of level 4.
  EXPECT_EQ(log.Count("", 4), 0);  // no "Internal error": the context had let go of the request
  context.reset();
}

TEST_F(RequestContextTest, ANeverCompletedRequestIsSlowUpToItsEnd) {
  _putenv_s(Http::kRequestTimeLimitVariable, "1000");
  Http::LoadTimeSettings();
  // An empty value removes the variable from the environment. The limit already loaded stays in
  // force until LoadTimeSettings runs again after the request, and that call no longer sees the
  // 1000.
  _putenv_s(Http::kRequestTimeLimitVariable, "");
  Http::RequestStatisticsMonitor monitor;
  g_on_request = [&](evhtp_request_t* request) {
    // No completion stage is called, so each context is measured when it is destroyed at the end
    // of its iteration. With a limit of 1000, an age of 1000 is not slow and 1001 is, which gives
    // a count of 1 from two contexts.
    for (const std::int64_t age : {1000, 1001}) {
      Context context = MakeContext(request, monitor);
      // The clock has to move while the context is alive, or its age would be zero.
      g_now += age;
    }
    Reply(request, "ok");
  };
  ASSERT_EQ(Get("/slow"), 200);
  Http::LoadTimeSettings();
  EXPECT_NE(monitor.Render().find(
                "performance{endpoint=\"total\", method=\"total\", counter=\"SlowRequests\"} 1\n"),
            std::string::npos)
      << monitor.Render();
}

}  // namespace
