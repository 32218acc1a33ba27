/*
 * Builds a fixed table of routes whose handlers each act out one behaviour: answering at once,
 * streaming in or out, answering late, completing twice, raising or failing. The constructor fills
 * the table, and Accept hands it to a visitor in the same order, which decides between entries of
 * equal text. A handler puts its answer into the response slot and then calls the completion, on
 * the calling thread or on one of its own. Outcomes that a client cannot see are counted in the
 * shared probe, whose counters are atomic because handler threads write them too.
 */
#include "server_routes.h"

#include <windows.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "http/include/http/errors.h"

namespace http_test {

namespace {

using Http::Async::ActionHandler;
using Http::Async::JobPtr;

// Joins the visited pairs in visiting order without escaping: a=1 followed by an empty bare gives
// "a=1;bare=;".
class CollectPairs final : public Http::HeaderVisitor {
 public:
  void Visit(const std::string& name, const std::string& value) override { text += name + "=" + value + ";"; }
  std::string text;
};

std::unique_ptr<Http::Response> Text(std::uint16_t status, const std::string& text) {
  return Http::MakeResponse(status, text);
}

// A synchronous handler from a function.
class Sync final : public Http::SyncRequestHandler {
 public:
  using Function = std::function<std::unique_ptr<Http::Response>(Http::Request&)>;
  explicit Sync(Function function) : function_(std::move(function)) {}
  // The request lives until this call returns, so the function may use the reference but must not
  // keep it.
  std::unique_ptr<Http::Response> HandleSync(std::unique_ptr<Http::Request> request) override {
    return function_(*request);
  }

 private:
  Function function_;
};

// Method, endpoint, id, path, decoded query pairs and headers of the request.
std::unique_ptr<Http::Response> Describe(Http::Request& request) {
  CollectPairs query;
  request.Uri().GetQueryParameters().Visit(query);
  CollectPairs headers;
  request.Headers().Visit(headers);
  std::string value, remote;
  const bool got_a = request.Uri().GetQueryParameters().Get("A", value);
  // The result is ignored: a failed lookup leaves an empty text. The tests expect just that, since
  // header names are matched exactly here and the server's own is X-Remote-IP.
  request.Headers().Get("x-remote-ip", remote);
  std::string text = std::string("method=") + Http::MethodName(request.Method()) + "\nendpoint=" + request.Endpoint() +
                     "\nid=" + std::to_string(request.Id()) + "\npath=" + request.Uri().GetPath().full +
                     "\nquery=" + query.text + "\nget_a=" + (got_a ? value : "<none>") + "\nheaders=" + headers.text +
                     "\nlower_remote=" + remote + "\nbody=" + std::to_string(request.Body().Size()) +
                     "\nbeyond=" + (request.Body().Data(request.Body().Size() + 1) == nullptr ? "null" : "data") + "\n";
  return Text(200, text);
}

// A stream that keeps what it is given; with fail set, every piece is refused. After the first piece it runs
// after_first, once.
class CollectStream final : public Http::Streams::WriteStream {
 public:
  explicit CollectStream(bool fail) : fail_(fail) {}
  // Counts calls, not blocks, and keeps the bytes before answering, so a refused piece is still
  // counted and stored. The handler is answered inside this call.
  void Write(const Http::Streams::BlockList& blocks,
             std::shared_ptr<Http::Streams::AsyncWriteHandler> handler) override {
    ++pieces;
    for (const auto& block : blocks) bytes.append(reinterpret_cast<const char*>(block.data.get()), block.used);
    handler->OnWritten(fail_ ? Common::MakeErrorWithText(COMMON_ERROR_SITE, Http::kWriteResponseBodyError, "refused")
                             : Common::Error());
    // The member is emptied before the function runs, so a Write made from within that function
    // cannot start it again.
    if (after_first) std::exchange(after_first, nullptr)();
  }
  void CancelWrite(const Common::Error& error) override { cancel_code = Common::Error::GetCode(error); }
  Common::Error Finish() override {
    finished = true;
    return {};
  }
  int pieces = 0;
  bool finished = false;
  std::uint32_t cancel_code = 0;
  std::string bytes;
  std::function<void()> after_first;

 private:
  bool fail_;
};

// Reads a streamed body into a CollectStream, then answers what arrived.
class StreamIn final : public Http::RequestHandler {
 public:
  enum Mode { kRead, kFail, kCancelAfterFirst };
  explicit StreamIn(Mode mode) : mode_(mode) {}
  void Handle(JobPtr& result, std::unique_ptr<Http::Request> request, std::unique_ptr<Http::Response>& response,
              ActionHandler& completion) override {
    // The state takes the request over because reading the body goes on after Handle returns. The
    // response slot and the completion are only referenced and must outlive the state.
    auto state = std::make_shared<State>(std::move(request), response, completion, mode_ == kFail);
    // The state owns itself until OnComplete, so it does not depend on how long the reader holds
    // its pointer.
    state->self = state;
    result = state->request->Body().Write(state->stream, state);
    // The job is known only once Write has returned, so the hook is set afterwards and fires at
    // the next piece written to the stream.
    if (mode_ == kCancelAfterFirst) {
      // The hook belongs to the stream, so a strong pointer here would let the stream keep its own
      // reading job alive. If the job is already gone, nothing is cancelled.
      std::weak_ptr<Http::Async::Job> job = result;
      state->stream->after_first = [job] {
        if (auto running = job.lock()) running->Cancel();
      };
    }
  }

 private:
  struct State final : ActionHandler {
    State(std::unique_ptr<Http::Request> request, std::unique_ptr<Http::Response>& response,
          ActionHandler& completion, bool fail)
        : request(std::move(request)), response(response), completion(completion),
          stream(std::make_shared<CollectStream>(fail)) {}
    // A cancelled read is expected to arrive here without an error, and then the text shows the
    // cancel code and finished=0. With an error the slot stays empty and the error itself makes
    // the answer.
    void OnComplete(const Common::Error& error) override {
      if (!error) {
        response = Text(200, "pieces=" + std::to_string(stream->pieces) + " bytes=" + stream->bytes +
                                 " finished=" + (stream->finished ? "1" : "0") +
                                 (stream->cancel_code != 0 ? " cancelled=" + std::to_string(stream->cancel_code) : ""));
      }
      // Moving self into a local breaks the ownership cycle but keeps the state until the return.
      // Resetting it here could destroy the state before completion is read from it.
      auto keep = std::move(self);
      completion.OnComplete(error);
    }
    std::unique_ptr<Http::Request> request;
    std::unique_ptr<Http::Response>& response;
    ActionHandler& completion;
    std::shared_ptr<CollectStream> stream;
    std::shared_ptr<State> self;
  };
  Mode mode_;
};

// A body that writes itself in three blocks, each after the previous one was taken; with extra, a fourth
// write that must be refused.
class PacedBody final : public Http::Body {
 public:
  PacedBody(bool extra, RouteProbe& probe) : extra_(extra), probe_(probe) {}
  // Not loaded, no data and size 0: the content can be had through Write alone.
  bool IsLoaded() const override { return false; }
  const std::uint8_t* Data(std::uint64_t) override { return nullptr; }
  std::uint64_t Size() const override { return 0; }
  JobPtr Write(std::shared_ptr<Http::Streams::WriteStream> stream, std::shared_ptr<ActionHandler> handler) override {
    // The writer must be owned by a shared_ptr before Next runs, because shared_from_this throws
    // otherwise. After this call the stream's hold on it as write handler keeps it alive.
    auto writer = std::make_shared<Writer>(std::move(stream), std::move(handler), extra_, probe_);
    writer->Next();
    return nullptr;
  }

 private:
  struct Writer final : Http::Streams::AsyncWriteHandler, std::enable_shared_from_this<Writer> {
    Writer(std::shared_ptr<Http::Streams::WriteStream> stream, std::shared_ptr<ActionHandler> handler, bool extra,
           RouteProbe& probe)
        : stream(std::move(stream)), handler(std::move(handler)), extra(extra), probe(probe) {}
    // The text carries the number of pieces answered so far. The three regular ones, part0; to
    // part2;, have 6 bytes each, 18 in all, which is the length the tests pass as len.
    void Next() {
      const std::string piece = "part" + std::to_string(written) + ";";
      stream->Write({Http::Streams::Block::Copy(piece.data(), piece.size())}, shared_from_this());
    }
    // Without extra, written goes 1, 2, 3 and the third answer completes the body. With extra the
    // third answer sends part3; and the fourth one completes it.
    void OnWritten(const Common::Error& error) override {
      ++written;
      // Checked before the general error test, because here the refusal is the wanted result. The
      // body completes without an error either way, and only the expected code is counted.
      if (written == 4) {
        if (Common::Error::GetCode(error) == Http::kExtraResponseWriteError) ++probe.extra_write_refused;
        return handler->OnComplete({});
      }
      if (error) return handler->OnComplete(error);
      if (written < 3 || extra) return Next();
      handler->OnComplete({});
    }
    std::shared_ptr<Http::Streams::WriteStream> stream;
    std::shared_ptr<ActionHandler> handler;
    bool extra;
    RouteProbe& probe;
    int written = 0;
  };
  bool extra_;
  RouteProbe& probe_;
};

// Answers from another thread after a pause, or at once with an error when cancelled.
class Slow final : public Http::RequestHandler {
 public:
  explicit Slow(RouteProbe& probe) : probe_(probe) {}
  void Handle(JobPtr& result, std::unique_ptr<Http::Request> request, std::unique_ptr<Http::Response>& response,
              ActionHandler& completion) override {
    // Used when the query names no ms; /slow?ms=300 waits 300 milliseconds. A value that is not a
    // number makes stoi throw before the counter rises or a thread starts.
    std::string wait = "3000";
    request->Uri().GetQueryParameters().Get("ms", wait);
    auto job = std::make_shared<Job>(response, completion, probe_, std::stoi(wait));
    // Raised before the thread starts, so the decrement in Run cannot come first and a test
    // waiting for 1 cannot miss the start.
    ++probe_.slow_running;
    // The lambda's own pointer keeps the job, and with it the event handle, until Run has
    // returned.
    job->thread = std::thread([job] { job->Run(); });
    // The job may be destroyed on this very thread, which cannot join itself, and destroying a
    // joinable std::thread ends the program.
    job->thread.detach();
    result = job;
  }

 private:
  struct Job final : Http::Async::Job {
    // The event is manual-reset and starts unsignalled, so a cancel that comes before the wait
    // begins still ends it at once.
    Job(std::unique_ptr<Http::Response>& response, ActionHandler& completion, RouteProbe& probe, int wait)
        : response(response), completion(completion), probe(probe), wakeup(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          wait(wait) {}
    ~Job() override { CloseHandle(wakeup); }
    // The flag is set before the event, so a thread woken by the event finds it set. Repeated
    // calls change nothing more.
    void Cancel() override {
      cancelled = true;
      SetEvent(wakeup);
    }
    void Run() {
      // The wait's result is not used; the flag decides. A cancel that comes just after the
      // timeout but before the check still counts as one.
      WaitForSingleObject(wakeup, wait);
      // Both counters change before the completion is called, so whoever has waited for the job's
      // end reads their final values.
      --probe.slow_running;
      if (cancelled) {
        ++probe.slow_cancelled;
        return completion.OnComplete(Common::MakeErrorWithText(COMMON_ERROR_SITE, Http::kWriteResponseBodyError,
                                                               "slow handler stopped"));
      }
      // The slot is filled before the completion, which hands it back to the server; nothing here
      // touches it afterwards.
      response = Text(200, "slow done");
      completion.OnComplete({});
    }
    std::unique_ptr<Http::Response>& response;
    ActionHandler& completion;
    RouteProbe& probe;
    HANDLE wakeup;
    int wait;
    std::atomic<bool> cancelled{false};
    std::thread thread;
  };
  RouteProbe& probe_;
};

// Calls its completion twice; the second call must be refused.
class Twice final : public Http::RequestHandler {
 public:
  explicit Twice(RouteProbe& probe) : probe_(probe) {}
  void Handle(JobPtr&, std::unique_ptr<Http::Request>, std::unique_ptr<Http::Response>& response,
              ActionHandler& completion) override {
    response = Text(200, "first");
    completion.OnComplete({});
    try {
      completion.OnComplete(Common::MakeError(COMMON_ERROR_SITE, Http::kInternalError));
    } catch (const std::logic_error& error) {
      // The exact text is compared, so rewording the library's message stops the count. Another
      // logic_error is swallowed uncounted, and other exception types leave Handle.
      if (std::string(error.what()) == "Completion handler called more than once!") ++probe_.second_completion_refused;
    }
  }

 private:
  RouteProbe& probe_;
};

// Leaves its slot empty, or raises (the library's error, a standard one, an allocation failure), or fails
// while leaving a response.
class Odd final : public Http::RequestHandler {
 public:
  enum Mode { kEmpty, kThrow, kThrowStandard, kThrowAllocation, kErrorWithResponse, kErrorChain };
  explicit Odd(Mode mode) : mode_(mode) {}
  void Handle(JobPtr&, std::unique_ptr<Http::Request>, std::unique_ptr<Http::Response>& response,
              ActionHandler& completion) override {
    switch (mode_) {
      case kEmpty:
        // Success with an empty slot; the tests expect status 500.
        return completion.OnComplete({});
      case kThrow:
        // The tests find this text in the 500 answer, while the exceptions of the next two cases
        // are answered with a general message.
        throw Common::MakeErrorWithText(COMMON_ERROR_SITE, Http::kWriteResponseBodyError, "handler raised");
      case kThrowStandard:
        throw std::runtime_error("standard raise text");
      case kThrowAllocation:
        throw std::bad_alloc();
      case kErrorWithResponse:
        // The response outweighs the error that follows: the client is expected to get 202 with
        // this body.
        response = Text(202, "kept");
        return completion.OnComplete(Common::MakeError(COMMON_ERROR_SITE, Http::kInternalError));
      case kErrorChain: {
        Common::Error error = Common::MakeErrorWithText(COMMON_ERROR_SITE, Http::kWriteResponseBodyError, "outer");
        // The tests look for the outer text in the answer and for the cause's text in the trace
        // alone.
        Common::Error::SetCause(error, Common::MakeErrorWithText(COMMON_ERROR_SITE, Http::kInternalError, "secret"));
        return completion.OnComplete(error);
      }
    }
  }

 private:
  Mode mode_;
};

}  // namespace

// The header only declares this type, so code that needs it complete, such as the destructor, has
// to stand in this source. The handler pointer is borrowed from handlers_.
struct TestRoutes::Registration {
  Http::RouteKind kind;
  Http::Route route;
  bool streaming;
  Http::RequestHandler* handler;
};

TestRoutes::TestRoutes() {
  auto add = [&](Http::RouteKind kind, std::string path, std::uint8_t method, bool streaming,
                 std::unique_ptr<Http::RequestHandler> handler) {
    // The raw pointer is taken before the move. It stays valid when handlers_ grows, since moving
    // a unique_ptr does not move the handler itself.
    routes_.push_back({kind, {std::move(path), method}, streaming, handler.get()});
    handlers_.push_back(std::move(handler));
  };
  auto text = [](std::string body) {
    return std::make_unique<Sync>([body](Http::Request&) { return Text(200, body); });
  };
  using K = Http::RouteKind;
  add(K::kPath, "/echo", Http::kAnyMethod, false, std::make_unique<Sync>(&Describe));
  // The same path with two phases: GET starts at the headers, POST only after its body has been
  // read.
  add(K::kPath, "/items", Http::kGet, true, text("streaming get"));
  add(K::kPath, "/items", Http::kPost, false, std::make_unique<Sync>(&Describe));
  add(K::kPath, "/first", Http::kGet, false, text("one"));
  add(K::kPath, "/first", Http::kGet, false, text("two"));
  add(K::kPath, "/dup", Http::kGet, false, text("dup path"));
  add(K::kGlob, "/dup", Http::kPost, false, text("dup glob"));
  // The first entry fixes the kind for this text, so the glob below does not match /kz, which is
  // expected to answer 404.
  add(K::kPath, "/k*", Http::kGet, false, text("k path"));
  add(K::kGlob, "/k*", Http::kGet, false, text("k glob"));
  add(K::kGlob, "/files/*", Http::kGet, false, std::make_unique<Sync>(&Describe));
  add(K::kRegex, "^/re/[0-9]+$", Http::kGet, false, std::make_unique<Sync>(&Describe));
  // Does not compile as an expression; the tests expect a traced error and the other routes to be
  // served.
  add(K::kRegex, "([", Http::kGet, false, text("never"));
  // The server has its own GET entry for this path. The POST here is reached, while the GET below
  // yields to the built-in one.
  add(K::kPath, "/statistic", Http::kPost, false, text("caller statistic"));
  add(K::kPath, "/statistic", Http::kGet, false, text("caller get"));
  add(K::kPath, "/stream-in", Http::kPost, true, std::make_unique<StreamIn>(StreamIn::kRead));
  add(K::kPath, "/fail-stream-in", Http::kPost, true, std::make_unique<StreamIn>(StreamIn::kFail));
  add(K::kPath, "/cancel-stream-in", Http::kPost, true, std::make_unique<StreamIn>(StreamIn::kCancelAfterFirst));
  // len does two things: it is sent as Content-Length and it turns on the fourth write. Capturing
  // this is sound because the handler is owned by this object.
  add(K::kPath, "/stream-out", Http::kGet, false, std::make_unique<Sync>([this](Http::Request& request) {
        std::string length;
        const bool known = request.Uri().GetQueryParameters().Get("len", length);
        Http::StdMapHeaders headers;
        if (known) headers.Set("Content-Length", length);
        return std::make_unique<Http::SimpleResponse>(200, headers, std::make_unique<PacedBody>(known, probe_));
      }));
  add(K::kPath, "/zero", Http::kGet, false, text(""));
  add(K::kPath, "/own", Http::kGet, false, std::make_unique<Sync>([](Http::Request&) {
        Http::StdMapHeaders headers;
        // Matches the 4 bytes of the body: two braces, CR and LF.
        headers.Set("Content-Length", "4");
        headers.Set("ServerID", "own-id");
        headers.Set("Content-Type", "application/json");
        return std::make_unique<Http::SimpleResponse>(200, headers, std::make_unique<Http::StringBody>("{}\r\n"));
      }));
  add(K::kPath, "/slow", Http::kGet, false, std::make_unique<Slow>(probe_));
  add(K::kPath, "/twice", Http::kGet, false, std::make_unique<Twice>(probe_));
  add(K::kPath, "/empty", Http::kGet, false, std::make_unique<Odd>(Odd::kEmpty));
  add(K::kPath, "/throw", Http::kGet, false, std::make_unique<Odd>(Odd::kThrow));
  add(K::kPath, "/raising-standard", Http::kGet, false, std::make_unique<Odd>(Odd::kThrowStandard));
  add(K::kPath, "/raising-allocation", Http::kGet, false, std::make_unique<Odd>(Odd::kThrowAllocation));
  add(K::kPath, "/raising-sync", Http::kGet, false,
      std::make_unique<Sync>([](Http::Request&) -> std::unique_ptr<Http::Response> {
        throw std::out_of_range("sync raise text");
      }));
  add(K::kPath, "/kept", Http::kGet, false, std::make_unique<Odd>(Odd::kErrorWithResponse));
  add(K::kPath, "/chain", Http::kGet, false, std::make_unique<Odd>(Odd::kErrorChain));
  add(K::kPath, "/upload", Http::kPost, false, std::make_unique<Sync>(&Describe));
}

TestRoutes::~TestRoutes() = default;

// Runs once for each actual start of a server, so the count shows whether a Run visited the
// routes. The visitor gets references to the handlers, so this object must outlive the server's
// use of them.
void TestRoutes::Accept(Http::HandlerVisitor& visitor) {
  ++accepted_;
  for (const Registration& r : routes_) {
    switch (r.kind) {
      case Http::RouteKind::kPath:
        visitor.VisitPath(r.route, r.streaming, *r.handler);
        break;
      case Http::RouteKind::kGlob:
        visitor.VisitGlob(r.route, r.streaming, *r.handler);
        break;
      case Http::RouteKind::kRegex:
        visitor.VisitRegex(r.route, r.streaming, *r.handler);
        break;
    }
  }
}

}  // namespace http_test
