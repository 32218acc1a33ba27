/*
 * Drives a real stager over HTTP against an in-process server and compares what the server
 * received with what was logged, in memory mode and in file mode. Records go in through the logger
 * API, pass the stager's queue or buffer files, leave through a forwarder and end up in the fake
 * server's lists, which the tests poll under its mutex. Each fixture test gets an emptied home
 * folder, and most tests stop the stager before comparing so that no upload is still running. The
 * last tests feed the request body reader directly, without a stager or a server.
 */
#include "ovmera/internal/log/staging/staging.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/log/staging/detail/limited_reader.h"
#include "platform/file.h"
#include "platform/http/client.h"
#include "platform/http/tests/test_server.h"
#include "sevrane/metrics/metrics.h"

namespace ovmera::log::staging {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;

// The management server: records every request and answers the status the test chooses.
class fakeServer {
 public:
  struct request {
    std::string method;
    std::string path;
    std::string authorization;
    // Empty when the request carried no such header.
    std::string contentLength;
    std::string body;
    // Taken after the body was read; the shutdown test measures the retry interval from it.
    std::chrono::steady_clock::time_point at;
  };

  // The handler captures this and runs on the server's threads, so from here on all shared state
  // must be touched under mu_.
  fakeServer()
      : server_(
            http::ServerConfig{.handler = [this](http::ResponseWriter& w, http::Request& r) { serve(w, r); },
                               .max_body_bytes = -1}) {}

  std::string Address() const { return "http://" + server_.addr; }
  // Answers status to the next requests; once the list is used up, 200.
  void Answer(std::vector<int> statuses) {
    std::lock_guard lock(mu_);
    // Replaces what is left of the earlier list instead of adding to it, so Answer({}) makes the
    // server accept everything from then on.
    statuses_ = std::move(statuses);
  }
  std::vector<request> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The bodies of the accepted requests, in order.
  std::string Accepted() {
    std::lock_guard lock(mu_);
    return accepted_;
  }
  // Polls every 5 ms and counts refused requests too. The count runs from the server's
  // construction, not from this call; false means the time ran out.
  bool WaitRequests(std::size_t count, std::chrono::milliseconds within = 60s) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mu_);
        if (requests_.size() >= count) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Counts line ends over all accepted bodies since the server was built, so a test that waited
  // for 2 lines waits for 3 to see one more.
  bool WaitAccepted(std::size_t lines, std::chrono::milliseconds within = 5s) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mu_);
        if (static_cast<std::size_t>(std::count(accepted_.begin(), accepted_.end(), '\n')) >= lines)
          return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  void serve(http::ResponseWriter& w, http::Request& r) {
    // The body is read before the lock is taken, so a slow upload does not hold up a test that is
    // polling.
    request rec{r.method,
                r.url.path,
                r.header.Get("Authorization"),
                r.header.Get("Content-Length"),
                http::ReadBody(r).value_or("<unreadable>"),
                std::chrono::steady_clock::now()};
    int status = 200;
    {
      std::lock_guard lock(mu_);
      // Each request uses up one status: after Answer({200, 201, 204}) the second and third
      // requests are refused and the fourth gets 200 again.
      if (!statuses_.empty()) {
        status = statuses_.front();
        statuses_.erase(statuses_.begin());
      }
      // Must come before the move below, which empties rec. Both lists change under one lock, so a
      // test that sees an accepted line also finds its request.
      if (status == 200) accepted_ += rec.body;
      requests_.push_back(std::move(rec));
    }
    // The request is already recorded here, so a test can see it before the client has its answer.
    w.WriteHeader(status);
  }

  std::mutex mu_;
  std::vector<int> statuses_;
  std::vector<request> requests_;
  std::string accepted_;
  // Declared last: the handler uses the members above, so they must exist before the server starts
  // and outlive it on destruction.
  http::testing::TestServer server_;
};

// Sends each upload straight to the address in the request with a real HTTP client.
class clientForwarder final : public comm::Forwarder {
 public:
  platform::Result<http::Response> Forward(http::Request& req) override { return client_.Do(req); }

 private:
  http::Client client_{http::NewTransport()};
};

// Returns only what the command writes to standard output; its exit status is not looked at.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Only lines closed by a newline count: "a\nb" yields just "a", so a body cut in the middle of a
// line shows up as a missing line. Empty lines are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// Leaves out "unit" so that the stager has to add it. The filler follows the number directly and
// serves to make a line too long or invalid.
log::Message Record(int i, std::string_view filler = "") {
  return log::Message{{"msg", "record " + std::to_string(i) + std::string(filler)}, {"level", "info"}};
}

class StagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart; the removal clears what
    // an earlier run with the same id left behind.
    home_ = std::filesystem::temp_directory_path() / ("staging-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    fs::Init();
    ASSERT_TRUE(fs::SetHome(home_.string()));
    // Only the parent of this path matters: it creates the data folder for the buffer files, and
    // no file "x" is made. The home must be set first, since the path depends on it.
    ASSERT_TRUE(platform::MakeFolders(std::filesystem::path(fs::DataFile("x")).parent_path(), 0700));
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // Limits left at 0 take the stager's defaults. The 20 ms period replaces the default of 5 s; a
  // test that must not see a periodic upload raises it to 1 h before Start.
  std::shared_ptr<Stager> NewStager(bool persistent) {
    auto s = std::make_shared<Stager>();
    s->Persistent = persistent;
    s->BatchDelay = std::chrono::duration_cast<platform::Duration>(20ms);
    s->Wire(forwarder_);
    return s;
  }
  platform::Result<void> Start(Stager& s, std::string_view agentID = "agent-1") {
    return s.Start(server_.Address(), "/api/logger/v1/structured", agentID,
                   []() -> platform::Result<std::string> { return std::string("token-1"); });
  }
  // An unreadable file gives "<missing>", so comparing the result with "" also proves that the
  // file exists.
  static std::string Buffer(int n) {
    return platform::ReadFile(fs::DataFile("log_staging_buf." + std::to_string(n))).value_or("<missing>");
  }

  std::filesystem::path home_;
  fakeServer server_;
  std::shared_ptr<comm::Forwarder> forwarder_ = std::make_shared<clientForwarder>();
};

// The parameter is the stager's Persistent flag: false runs a test in memory mode, true with the
// buffer files.
class BothModes : public StagingTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Modes, BothModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST_P(BothModes, RecordsAreShapedAndUploadedAsSortedJSONLines) {
  auto s = NewStager(GetParam());
  ASSERT_TRUE(Start(*s));
  Logger api(s, log::Level::Info);
  // The keys are given out of order on purpose, so the sorting has something to do.
  api.LogJSON(log::Message{{"msg", "one"}, {"level", "info"}, {"zeta", 1}, {"alpha", true}});
  api.LogJSON(log::Message{{"msg", "two"}, {"level", "warn"}, {"unit", "morlent"}});
  api.LogJSON(log::Message{{"msg", "hidden"}, {"level", "debug"}});
  // Both records must be out before the restart: in memory mode a stop drops what still waits, and
  // they have to carry the first agent id.
  ASSERT_TRUE(server_.WaitAccepted(2));
  ASSERT_TRUE(Start(*s, ""));  // a restart: no agent id now
  api.LogJSON(log::Message{{"msg", "three"}, {"level", "error"}});
  ASSERT_TRUE(server_.WaitAccepted(3));
  ASSERT_TRUE(s->Stop());

  auto requests = server_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/logger/v1/structured");
  EXPECT_EQ(requests[0].authorization, "token-1");
  // The body is streamed and its length is not known when the request starts, so no length is
  // announced.
  EXPECT_EQ(requests[0].contentLength, "");
  auto lines = Lines(server_.Accepted());
  ASSERT_EQ(lines.size(), 3u);
  std::vector<nlohmann::json> records;
  for (const auto& line : lines) records.push_back(nlohmann::json::parse(line));
  EXPECT_EQ(records[0]["msg"], "one");
  EXPECT_EQ(records[0]["unit"], "agent_core");
  EXPECT_EQ(records[0]["agentID"], "agent-1");
  EXPECT_TRUE(records[0]["localTime"].is_string());
  // A unit set by the sender is kept; "agent_core" only fills the gap.
  EXPECT_EQ(records[1]["unit"], "morlent");
  EXPECT_EQ(records[2]["msg"], "three");
  // An empty agent id leaves the key out instead of sending an empty string.
  EXPECT_FALSE(records[2].contains("agentID"));
  // Each line is one object, its keys already in sorted order.
  const std::string body = (home_ / "body").string();
  std::ofstream(body) << server_.Accepted();
  // With -S jq sorts the keys and without it keeps their order, so equal output means they were
  // sorted already.
  EXPECT_EQ(Shell("jq -c -S . " + body), Shell("jq -c . " + body));
  // This also catches a machine without jq, where both outputs compared above would be empty and
  // therefore equal.
  EXPECT_EQ(Shell("jq -e -s 'length == 3 and all(type == \"object\")' " + body), "true\n");
}

// A refused request (201 and 204 included) is sent again at the next tick, and only the refused one: the
// server gets every line once, in order.
TEST_P(BothModes, UploadResumesWithTheFirstRefusedRequest) {
  auto s = NewStager(GetParam());
  // Long enough for all six records to be staged before the first tick, so that one batch splits
  // into several requests.
  s->BatchDelay = std::chrono::duration_cast<platform::Duration>(300ms);
  // A line here takes more than 80 bytes, so two pass 150 and end the request; six lines need at
  // least three requests.
  s->RequestSizeSoftLimit = 150;
  server_.Answer({200, 201, 204});
  ASSERT_TRUE(Start(*s));
  Logger api(s, log::Level::Info);
  for (int i = 0; i < 6; ++i) api.LogJSON(Record(i));
  ASSERT_TRUE(server_.WaitAccepted(6));
  ASSERT_TRUE(s->Stop());

  auto lines = Lines(server_.Accepted());
  ASSERT_EQ(lines.size(), 6u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(nlohmann::json::parse(lines[i])["msg"], "record " + std::to_string(i));
  auto requests = server_.Requests();
  ASSERT_GE(requests.size(), 4u);
  // Request 0 is accepted, 1 gets 201, 2 gets 204 and 3 gets 200, so these three must carry the
  // same bytes.
  EXPECT_EQ(requests[1].body, requests[2].body);
  EXPECT_EQ(requests[2].body, requests[3].body);
  if (!GetParam()) {
    // The count goes up with each failed upload even though a later one delivers the records, so
    // it can be above zero with nothing lost.
    EXPECT_GT(s->SkippedCount(), 0);  // failed uploads of a batch count
  }
}

TEST_P(BothModes, StopDropsWithoutCountingAndKeepsFilesForTheNextStart) {
  auto s = NewStager(GetParam());
  s->BatchDelay = std::chrono::duration_cast<platform::Duration>(1h);
  // Set to show that Stop ignores it; only Shutdown makes a last upload.
  s->FlushOnShutdown = true;
  ASSERT_TRUE(Start(*s));
  Logger api(s, log::Level::Info);
  api.LogJSON(Record(1));
  std::this_thread::sleep_for(50ms);  // let the write loop take it
  ASSERT_TRUE(s->Stop());             // no last upload
  EXPECT_TRUE(s->Stop());             // stopped: nothing to do
  api.LogJSON(Record(2));             // dropped, not counted
  EXPECT_EQ(s->SkippedCount(), 0);
  EXPECT_TRUE(server_.Requests().empty());
  if (!GetParam()) return;

  EXPECT_THAT(Buffer(1), ::testing::HasSubstr("record 1"));
  auto again = NewStager(true);
  ASSERT_TRUE(Start(*again));
  ASSERT_TRUE(server_.WaitAccepted(1));
  ASSERT_TRUE(again->Stop());
  EXPECT_THAT(server_.Accepted(), ::testing::HasSubstr("record 1"));
  // Once everything is uploaded, both files remain but are empty.
  EXPECT_EQ(Buffer(1) + Buffer(2), "");
}

TEST_P(BothModes, ShutdownFlushRetriesUntilTheDeadline) {
  auto s = NewStager(GetParam());
  s->BatchDelay = std::chrono::duration_cast<platform::Duration>(1h);
  s->FlushOnShutdown = true;
  // At one try every 500 ms, 100 refusals last longer than the test needs, so no retry succeeds by
  // chance.
  server_.Answer(std::vector<int>(100, 500));
  ASSERT_TRUE(Start(*s));
  Logger api(s, log::Level::Info);
  api.LogJSON(Record(1));
  std::this_thread::sleep_for(50ms);
  // The deadline comes once the server has refused the last upload twice, however long that takes.
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  std::thread deadline([&server = server_, cancel = cancel] {
    // Gives up after 60 s at the latest, so cancel runs in any case and Shutdown cannot wait
    // forever.
    server.WaitRequests(2);
    cancel();
  });
  // Shutdown reports success even though the last upload never got through.
  ASSERT_TRUE(s->Shutdown(ctx));
  deadline.join();
  const auto refused = server_.Requests();
  ASSERT_GE(refused.size(), 2u);
  EXPECT_LE(refused.size(), 3u);                    // none after the deadline, but one that may be on its way
  // The times are taken at the server, so 50 ms are allowed for differences in travel.
  EXPECT_GE(refused[1].at - refused[0].at, 450ms);  // retried every 500 ms
  EXPECT_EQ(server_.Accepted(), "");

  // Once the server accepts, the last upload gets through.
  server_.Answer({});
  ASSERT_TRUE(Start(*s));
  api.LogJSON(Record(2));
  std::this_thread::sleep_for(50ms);
  auto [ctx2, cancel2] = platform::WithTimeout(platform::Context::Background(), 5s);
  ASSERT_TRUE(s->Shutdown(ctx2));
  if (GetParam()) {
    EXPECT_THAT(server_.Accepted(), ::testing::HasSubstr("record 1"));  // kept in the file
  }
  // The last upload takes the file that was being uploaded; newer lines wait in the other file.
  EXPECT_THAT(GetParam() ? Buffer(1) + Buffer(2) : server_.Accepted(), ::testing::HasSubstr("record 2"));
}

TEST_F(StagingTest, StartNeedsAuth) {
  auto s = NewStager(false);
  auto r = s->Start(server_.Address(), "/api/logger/v1/structured", "", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "log stager: auth func is nil");
  // Stopping a stager whose start failed succeeds like stopping one that already stopped.
  EXPECT_TRUE(s->Stop());
}

TEST_F(StagingTest, RestartSendsToTheNewTarget) {
  fakeServer other;
  auto s = NewStager(false);
  ASSERT_TRUE(Start(*s));
  // The logger holds the stager and not the target, so it stays usable across the restart below.
  Logger api(s, log::Level::Info);
  api.LogJSON(Record(1));
  // Without this wait the restart could drop record 1 from memory before the first server gets it.
  ASSERT_TRUE(server_.WaitAccepted(1));
  ASSERT_TRUE(s->Start(other.Address(), "/api/logger/v1/structured", "agent-2",
                       []() -> platform::Result<std::string> { return std::string("token-2"); }));
  api.LogJSON(Record(2));
  ASSERT_TRUE(other.WaitAccepted(1));
  ASSERT_TRUE(s->Stop());
  EXPECT_THAT(other.Accepted(), ::testing::HasSubstr("\"agentID\":\"agent-2\""));
  EXPECT_EQ(other.Requests()[0].authorization, "token-2");
  EXPECT_THAT(server_.Accepted(), ::testing::Not(::testing::HasSubstr("record 2")));
}

// Holds every upload until released, so that lines pile up in the queue.
class blockingForwarder final : public comm::Forwarder {
 public:
  platform::Result<http::Response> Forward(http::Request& req) override {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    // Given up before the real request, so that a slow exchange does not block WaitEntered or
    // Release.
    lock.unlock();
    return inner_.Forward(req);
  }
  // Returns once an upload has reached the forwarder, which then holds it until Release.
  void WaitEntered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    // Stays true, so every later upload passes straight through.
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
  clientForwarder inner_;
};

double NotStagedCounter() {
  for (const auto& line : Lines(sevrane::metrics::ExpositionText())) {
    // The prefix is 16 characters with its trailing space, so the value starts at 16. The space
    // rules out longer metric names, and comment lines start with "#".
    if (line.rfind("not_staged_msgs ", 0) == 0) return std::stod(line.substr(16));
  }
  return 0;
}

TEST_F(StagingTest, FullQueueAndOverLongLinesAreCounted) {
  auto blocking = std::make_shared<blockingForwarder>();
  auto s = NewStager(false);
  s->Wire(blocking);
  s->MaxMemLines = 2;
  s->RequestSizeSoftLimit = 300;
  s->RequestSizeHardLimit = 400;
  ASSERT_TRUE(Start(*s));
  // The metric belongs to the whole process and may already hold drops from other tests, so only
  // the difference counts; SkippedCount belongs to this stager.
  const double before = NotStagedCounter();
  Logger api(s, log::Level::Info);
  api.LogJSON(Record(0));
  // Record 0 has now left the queue and its upload is held, so the queue is empty and nothing
  // drains it during the loop below.
  blocking->WaitEntered();
  for (int i = 1; i <= 5; ++i) api.LogJSON(Record(i));  // two fit the queue
  // Records 1 and 2 fill the queue of two; 3, 4 and 5 are dropped without waiting.
  EXPECT_EQ(s->SkippedCount(), 3);
  blocking->Release();
  ASSERT_TRUE(server_.WaitAccepted(3));
  ASSERT_TRUE(s->Stop());

  // An over-long line is dropped whole, and so is a record that is not UTF-8 (half a character); the lines
  // around them go out.
  s->Wire(forwarder_);
  // Back to the default capacity, so the four records below cannot overflow the queue and the new
  // drops come only from their content.
  s->MaxMemLines = 0;
  ASSERT_TRUE(Start(*s));
  api.LogJSON(Record(7));
  api.LogJSON(Record(8, std::string(500, 'x')));
  // These are the first two bytes of a three-byte UTF-8 character.
  api.LogJSON(Record(10, "\xe2\x82"));
  api.LogJSON(Record(9));
  ASSERT_TRUE(server_.WaitAccepted(5));
  ASSERT_TRUE(s->Stop());
  // The count carries over the restart: 3 from the full queue, 1 over-long line and 1 invalid
  // record.
  EXPECT_EQ(s->SkippedCount(), 5);
  EXPECT_EQ(NotStagedCounter() - before, 5);
  std::string msgs;
  for (const auto& line : Lines(server_.Accepted()))
    msgs += nlohmann::json::parse(line)["msg"].get<std::string>() + ";";
  EXPECT_EQ(msgs, "record 0;record 1;record 2;record 7;record 9;");
  for (const auto& r : server_.Requests()) EXPECT_LE(r.body.size(), 400u);
}

// Both files hold data: the newer is appended to the older, which goes out first.
TEST_F(StagingTest, FileModeDrainsTheNewerBufferIntoTheOlder) {
  ASSERT_TRUE(platform::ReplaceFile(fs::DataFile("log_staging_buf.2"), "{\"msg\":\"a\"}\n",
                                    std::filesystem::perms(0600)));
  ASSERT_TRUE(platform::ReplaceFile(fs::DataFile("log_staging_buf.1"), "{\"msg\":\"b\"}\n",
                                    std::filesystem::perms(0600)));
  // Age goes by modification time, not by file number. Setting file 2 back an hour makes it
  // clearly the older one.
  std::filesystem::last_write_time(fs::DataFile("log_staging_buf.2"),
                                   std::filesystem::file_time_type::clock::now() - 1h);
  auto s = NewStager(true);
  ASSERT_TRUE(Start(*s));
  // The move is finished when Start returns: file 1 is empty and its line now stands behind "a" in
  // file 2.
  EXPECT_EQ(Buffer(1), "");
  Logger(s, log::Level::Info).LogJSON(Record(3));
  ASSERT_TRUE(server_.WaitAccepted(3));
  ASSERT_TRUE(s->Stop());
  auto lines = Lines(server_.Accepted());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"msg\":\"a\"}");
  EXPECT_EQ(lines[1], "{\"msg\":\"b\"}");
  EXPECT_THAT(lines[2], ::testing::HasSubstr("record 3"));
}

// The stager ends after a refused request and starts again on the same files: nothing is lost.
TEST_F(StagingTest, FileModeRestartAfterRefusedRequestLosesNothing) {
  std::string data;
  for (int i = 0; i < 6; ++i) data += "{\"msg\":\"line " + std::to_string(i) + "\"}\n";
  ASSERT_TRUE(platform::ReplaceFile(fs::DataFile("log_staging_buf.1"), data, std::filesystem::perms(0600)));
  server_.Answer(std::vector<int>(100, 500));
  // Accepts the first request and refuses those after it, so the stager stops with part of the
  // file delivered.
  server_.Answer([] {
    std::vector<int> a{200};
    a.insert(a.end(), 100, 500);
    return a;
  }());
  auto s = NewStager(true);
  // Each line is 17 bytes with its newline: one stays under 20, two make 34 and end the request,
  // so the file goes out as three requests of two lines.
  s->RequestSizeSoftLimit = 20;
  ASSERT_TRUE(Start(*s));
  while (server_.Requests().size() < 2) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(s->Stop());
  server_.Answer({});
  auto again = NewStager(true);
  again->RequestSizeSoftLimit = 20;
  ASSERT_TRUE(Start(*again));
  // The position reached within a file does not survive the stager, so the new one starts at the
  // top: 2 lines from before plus all 6 make 8.
  ASSERT_TRUE(server_.WaitAccepted(8));  // the first request again, then the rest
  ASSERT_TRUE(again->Stop());
  auto accepted = server_.Accepted();
  for (const auto& line : Lines(data)) EXPECT_THAT(accepted, ::testing::HasSubstr(line));
  EXPECT_EQ(accepted, server_.Requests()[0].body + data);
  EXPECT_EQ(Buffer(1) + Buffer(2), "");
}

// ---- Request bodies

struct limitsCase {
  std::string name;
  std::string data;
  std::int64_t soft;
  std::int64_t hard;
  // One entry per request body, including an empty one when the source turns out to be used up
  // only after a body has ended.
  std::vector<std::string> bodies;
  std::uint64_t dropped = 0;
};

TEST(LimitedReader, CutsAtLineBoundaries) {
  const std::string l5 = "aaaa\n";
  // Exactly 8 bytes, which equals the soft limit but does not pass it. The reader therefore looks
  // at one more line, finds that 16 exceeds the hard limit of 12 and keeps that line for the next
  // body.
  const std::string l8 = "aaaaaaa\n";
  const std::string big(40, 'x');
  // At 16 bytes per fragment this line spans several. Under a hard limit of 12 it is dropped to
  // its end, not just cut; under 100 two of them, 82 bytes with newlines, still share one body.
  const std::vector<limitsCase> cases = {
      {"past the soft limit", l5 + l5 + l5 + l5 + "bb\n", 8, 20, {l5 + l5, l5 + l5, "bb\n"}},
      {"ends with the line past the soft limit", l5 + l5 + l5 + l5, 8, 20, {l5 + l5, l5 + l5, ""}},
      {"a line past the hard limit opens the next", l8 + l8 + l8, 8, 12, {l8, l8, l8}},
      {"over-long line dropped whole", "ab\n" + big + "\ncd", 8, 12, {"ab\ncd\n"}, 1},
      {"over-long first line", big + "\n" + l5, 8, 12, {l5}, 1},
      {"long line over several fragments", big + "\n" + big + "\n", 100, 100, {big + "\n" + big + "\n"}},
      {"empty lines skipped", "\n\nab\n\n", 8, 12, {"ab\n"}},
      {"empty source", "", 8, 12, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::io::StringReader src(c.data);
    // The last argument is the fragment size, kept small so that even short test lines have to be
    // put together from pieces.
    detail::limitedReader lr(src, c.soft, c.hard, 16);
    std::vector<std::string> bodies;
    // A read of 0 bytes ends one body, and the next read opens the following one on the same
    // reader; only Ended tells that the source is used up.
    do {
      std::string body;
      char buf[7];  // smaller than a fragment: the rest waits for the next read
      for (;;) {
        auto n = lr.Read(buf);
        ASSERT_TRUE(n);
        if (*n == 0) break;
        body.append(buf, *n);
      }
      bodies.push_back(body);
      // Stops the test if the reader never reports its end.
      ASSERT_LE(bodies.size(), 20u);
    } while (!lr.Ended());
    EXPECT_EQ(bodies, c.bodies);
    EXPECT_EQ(lr.Dropped(), c.dropped);
    // Counts what was taken from the source, not what was sent: "ab", the long line and "cd" take
    // 46 bytes, while the body has 6, including the newline added after "cd".
    EXPECT_EQ(lr.ConsumedBytes(), c.data.size());
  }
}

// Hands out one complete line and the start of another, then fails on the next read. The buffer
// passed in must hold at least 5 bytes.
class failingReader final : public platform::io::Reader {
 public:
  platform::Result<std::size_t> Read(std::span<char> buffer) override {
    if (given_) return platform::Fail(platform::Errorf("disk gone"));
    given_ = true;
    const std::string_view data = "ab\ncd";
    std::copy(data.begin(), data.end(), buffer.begin());
    return data.size();
  }

 private:
  bool given_ = false;
};

TEST(LimitedReader, SourceFailureEndsTheRequest) {
  failingReader src;
  detail::limitedReader lr(src, 100, 200, 16);
  char buf[64];
  auto n = lr.Read(buf);
  ASSERT_TRUE(n);
  // The complete line still goes out; "cd" never got its newline and is held back.
  EXPECT_EQ(std::string(buf, *n), "ab\n");
  EXPECT_FALSE(lr.Read(buf));
  ASSERT_TRUE(lr.Error());
  EXPECT_EQ(lr.Error()->Message(), "disk gone");
  // A failure counts as the end as well, so a loop that runs until Ended stops; Error tells it
  // apart from a source that was read completely.
  EXPECT_TRUE(lr.Ended());
}

}  // namespace
}  // namespace ovmera::log::staging
