// The request statistics: counter updates of server and client requests and the rendered text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "http/include/http/errors.h"
#include "http/include/http/message.h"
#include "http/include/http/statistics.h"

namespace {

using Http::RequestStatisticsMonitor;

// The sample lines of a text by their name and labels, each with its value text.
std::map<std::string, std::string> Samples(const std::string& text) {
  // The value is split off at the last blank, since the labels themselves hold blanks after their
  // commas. If a name with its labels occurs twice, the later value wins.
  std::map<std::string, std::string> samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t blank = line.rfind(' ');
    samples[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return samples;
}

// The names and labels of the sample lines, in text order.
std::vector<std::string> SampleOrder(const std::string& text, const std::string& family) {
  // A vector keeps the order of the text, which the map of `Samples` would lose. The brace in the
  // searched prefix keeps out families whose longer names merely start with this one.
  std::vector<std::string> order;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(family + "{", 0) == 0) order.push_back(line.substr(0, line.rfind(' ')));
  return order;
}

// Builds the key exactly as rendered, blanks included: "performance", "/x", "PUT" and
// `counter="TotalTime"` give `performance{endpoint="/x", method="PUT", counter="TotalTime"}`.
// Quotes in the arguments are not escaped.
std::string Label(const char* family, const char* endpoint, const char* method,
                  const std::string& more = "") {
  return std::string(family) + "{endpoint=\"" + endpoint + "\", method=\"" + method + "\"" +
         (more.empty() ? "" : ", " + more) + "}";
}

// Checks a subset: samples that are not expected are ignored. The assertion guards the dereference
// of `found`; when it fails, it leaves this helper only, so the remaining labels go unchecked
// while the calling test continues.
void ExpectSamples(const std::map<std::string, std::string>& samples,
                   const std::map<std::string, std::string>& expected) {
  for (const auto& [label, value] : expected) {
    const auto found = samples.find(label);
    ASSERT_NE(found, samples.end()) << label;
    EXPECT_EQ(found->second, value) << label;
  }
}

// Sets just these three fields; a test fills in the stamps, sizes and errors it needs before it
// hands the record to `RequestEnded`.
Http::ServerRequestRecord Request(const char* endpoint, std::uint8_t method, std::uint16_t status) {
  Http::ServerRequestRecord record;
  record.endpoint = endpoint;
  record.method = method;
  record.status = status;
  return record;
}

TEST(RequestStatistics, AFreshMonitorRendersEverySectionWithZeroTotals) {
  // Read in binary so that line ends are not translated: the comparison is byte for byte, and any
  // change to the rendered text, even of order or spacing, needs the fixture updated too.
  std::ifstream golden(HTTP_TEST_FIXTURES "/fresh_statistics.txt", std::ios::binary);
  ASSERT_TRUE(golden.good());
  std::stringstream expected;
  expected << golden.rdbuf();
  RequestStatisticsMonitor monitor;
  EXPECT_EQ(monitor.Render(), expected.str());
}

TEST(RequestStatistics, StatusesCountAsEmptySucceededOrFailed) {
  // The rows sit on the borders: 0 is empty and neither succeeded nor failed, 1 and 399 succeed,
  // 400 is the first failure.
  const struct {
    std::uint16_t status;
    const char* empty;
    const char* succeeded;
    const char* failed;
  } cases[] = {{0, "1", "0", "0"}, {399, "0", "1", "0"}, {400, "0", "0", "1"}, {1, "0", "1", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A new monitor for each status, so the expected counts stay at 0 or 1 instead of adding up
    // over the rows.
    RequestStatisticsMonitor monitor;
    monitor.RequestStarted("/a", "GET");
    monitor.RequestEnded(Request("/a", Http::kGet, c.status));
    const auto samples = Samples(monitor.Render());
    // Each request must show up twice, under its own endpoint and in the totals, where the method
    // label is "total" as well.
    for (const char* endpoint : {"total", "/a"}) {
      const char* method = endpoint[0] == '/' ? "GET" : "total";
      // `at` throws when a line is missing, so counters that are still zero must be rendered too.
      EXPECT_EQ(samples.at(Label("internal_errors", endpoint, method, "counter=\"EmptyResponses\"")),
                c.empty);
      EXPECT_EQ(samples.at(Label("response_status", endpoint, method, "status=\"succeeded\"")), c.succeeded);
      EXPECT_EQ(samples.at(Label("response_status", endpoint, method, "status=\"failed\"")), c.failed);
      const std::string code =
          Label("response_status", endpoint, method, "status=\"" + std::to_string(c.status) + "\"");
      // An empty response gets no line for its code, while other statuses get one of their own.
      EXPECT_EQ(samples.count(code), c.status == 0 ? 0u : 1u);
    }
  }
}

TEST(RequestStatistics, PendingRisesWhileARequestRunsAndTheEntryStays) {
  RequestStatisticsMonitor monitor;
  monitor.RequestStarted("/a", "POST");
  // The entry exists from `RequestStarted` on, with its completed counter already rendered as 0.
  auto samples = Samples(monitor.Render());
  EXPECT_EQ(samples.at(Label("server_requests_pending", "/a", "POST")), "1");
  EXPECT_EQ(samples.at(Label("server_requests_pending", "total", "total")), "1");
  EXPECT_EQ(samples.at(Label("server_requests_completed", "/a", "POST")), "0");
  // The method arrives here as a constant but came as text at the start; both must lead to the
  // same entry, or pending would not return to 0.
  monitor.RequestEnded(Request("/a", Http::kPost, 200));
  samples = Samples(monitor.Render());
  EXPECT_EQ(samples.at(Label("server_requests_pending", "/a", "POST")), "0");
  EXPECT_EQ(samples.at(Label("server_requests_completed", "/a", "POST")), "1");
  EXPECT_EQ(samples.at(Label("server_requests_completed", "total", "total")), "1");
}

TEST(RequestStatistics, EntriesFollowEndpointThenMethodByteOrder) {
  // The starts are deliberately out of order. Upper case sorts before lower case by bytes, so "/B"
  // comes before "/a", and GET comes before POST within "/a". The total leads although "total"
  // would sort after every name that begins with a slash.
  RequestStatisticsMonitor monitor;
  monitor.RequestStarted("/b", "GET");
  monitor.RequestStarted("/a", "POST");
  monitor.RequestStarted("/a", "GET");
  monitor.RequestStarted("/B", "GET");
  EXPECT_EQ(
      SampleOrder(monitor.Render(), "server_requests_pending"),
      (std::vector<std::string>{
          Label("server_requests_pending", "total", "total"), Label("server_requests_pending", "/B", "GET"),
          Label("server_requests_pending", "/a", "GET"), Label("server_requests_pending", "/a", "POST"),
          Label("server_requests_pending", "/b", "GET")}));
}

TEST(RequestStatistics, AServerRequestAddsItsSizesTimersFlagsAndErrors) {
  RequestStatisticsMonitor monitor;
  Http::ServerRequestRecord record = Request("/x", Http::kPut, 503);
  record.flags.timeout = true;
  // The parser flag carries a code, but the counter goes up by one for the request and not by the
  // value -2.
  record.flags.parser = -2;
  // The sizes left unset must stay apart from the set ones: the 7 bytes of the response count as
  // NotPreloaded, and its Preloaded stays 0.
  record.request_claimed = 10;
  record.request_preloaded = 10;
  record.response_claimed = 7;
  record.response_not_preloaded = 7;
  // The stamps are spaced so that each timer reveals its starting point. From the request's start
  // at 1000 run RequestJobCreatedTime (1), RequestCompletedTime (3), ResponseInitializedTime (10)
  // and TotalTime (30). From the response's initialization at 1010 run ResponseJobCreatedTime (1)
  // and ResponseCompletedTime (20). Measured from `response_started`, ResponseInitializedTime
  // would be 6 instead of 10.
  record.request_started = 1000;
  record.request_job_created = 1001;
  record.request_completed = 1003;
  record.response_started = 1004;
  record.response_initialized = 1010;
  record.response_job_created = 1011;
  record.response_completed = 1030;
  record.slow_response = true;
  // This error also carries a timeout, yet the Timeout counter is expected to be 1, not 2. The
  // error is counted once under status "total" and once under its own code.
  record.SetResponseInitializedError(Http::MakeInternalError(COMMON_ERROR_SITE, {.timeout = true}));
  record.response_completed_error = Http::MakeHttpError(COMMON_ERROR_SITE, Http::kConnectionClosedByClient);
  monitor.RequestStarted("/x", "PUT");
  monitor.RequestEnded(record);
  const auto samples = Samples(monitor.Render());
  const std::map<std::string, std::string> expected = {
      {Label("body_sizes", "/x", "PUT", "stage=\"request\", counter=\"Claimed\""), "10"},
      {Label("body_sizes", "/x", "PUT", "stage=\"request\", counter=\"Preloaded\""), "10"},
      {Label("body_sizes", "/x", "PUT", "stage=\"response\", counter=\"NotPreloaded\""), "7"},
      {Label("body_sizes", "/x", "PUT", "stage=\"response\", counter=\"Preloaded\""), "0"},
      {Label("performance", "/x", "PUT", "counter=\"TotalTime\""), "30"},
      {Label("performance", "/x", "PUT", "counter=\"RequestJobCreatedTime\""), "1"},
      {Label("performance", "/x", "PUT", "counter=\"RequestCompletedTime\""), "3"},
      {Label("performance", "/x", "PUT", "counter=\"ResponseInitializedTime\""), "10"},
      {Label("performance", "/x", "PUT", "counter=\"ResponseJobCreatedTime\""), "1"},
      {Label("performance", "/x", "PUT", "counter=\"ResponseCompletedTime\""), "20"},
      {Label("performance", "/x", "PUT", "counter=\"SlowRequests\""), "0"},
      {Label("performance", "/x", "PUT", "counter=\"SlowResponses\""), "1"},
      {Label("internal_errors", "/x", "PUT", "counter=\"Timeout\""), "1"},
      {Label("internal_errors", "/x", "PUT", "counter=\"Parser\""), "1"},
      {Label("internal_errors", "/x", "PUT", "counter=\"Dns\""), "0"},
      {Label("internal_errors", "/x", "PUT", "counter=\"ResponseInitializedErrors\", status=\"total\""), "1"},
      {Label("internal_errors", "total", "total",
             "counter=\"ResponseInitializedErrors\", status=\"0x02940046+0x02940047\""),
       "1"},
      {Label("internal_errors", "/x", "PUT", "counter=\"ResponseCompletedErrors\""), "1"},
      {Label("response_status", "/x", "PUT", "status=\"503\""), "1"},
      {Label("response_status", "/x", "PUT", "status=\"failed\""), "1"},
  };
  ExpectSamples(samples, expected);
}

TEST(RequestStatistics, StagesARequestNeverReachedAddNoTime) {
  RequestStatisticsMonitor monitor;
  Http::ServerRequestRecord record = Request("/x", Http::kGet, 0);
  // Only two stamps are set, so only the job-created timer moves, by 5002 - 5000 = 2. The later
  // timers, TotalTime included, must stay 0 instead of being computed from a stamp that was never
  // taken.
  record.request_started = 5000;
  record.request_job_created = 5002;
  monitor.RequestStarted("/x", "GET");
  monitor.RequestEnded(record);
  ExpectSamples(Samples(monitor.Render()),
                {{Label("performance", "/x", "GET", "counter=\"TotalTime\""), "0"},
                 {Label("performance", "/x", "GET", "counter=\"RequestJobCreatedTime\""), "2"},
                 {Label("performance", "/x", "GET", "counter=\"RequestCompletedTime\""), "0"},
                 {Label("performance", "/x", "GET", "counter=\"ResponseInitializedTime\""), "0"},
                 {Label("performance", "/x", "GET", "counter=\"ResponseCompletedTime\""), "0"}});
}

TEST(RequestStatistics, ClientTransfersCountCodesTimeAndBytes) {
  RequestStatisticsMonitor monitor;
  // The first transfer fails with curl code 28 and has no HTTP status; the second succeeds. Both
  // have an empty method and share one entry, so its time is 1500.5 + 20.25 = 1520.75. The total
  // adds the third transfer's bytes: 0 + 4 + 3 = 7.
  monitor.ClientRequest({"https://h/a", "", 0, 28, 1500.5, 0});
  monitor.ClientRequest({"https://h/a", "", 200, 0, 20.25, 4});
  monitor.ClientRequest({"https://h/b", "POST", 404, 0, 1, 3});
  const auto samples = Samples(monitor.Render());
  // The counts of codes are rendered as whole numbers, the other client counters with six
  // decimals, and the comparison is on text, so "2" would not match "2.000000".
  const std::map<std::string, std::string> expected = {
      {Label("client_stats", "https://h/a", "", "counter=\"TotalRequests\""), "2.000000"},
      {Label("client_stats", "https://h/a", "", "counter=\"FailedRequests\""), "1.000000"},
      {Label("client_stats", "https://h/a", "", "counter=\"CurlCodes\", status=\"28\""), "1"},
      {Label("client_stats", "https://h/a", "", "counter=\"HttpCodes\", status=\"0\""), "1"},
      {Label("client_stats", "https://h/a", "", "counter=\"HttpCodes\", status=\"200\""), "1"},
      {Label("client_stats", "https://h/a", "", "counter=\"TotalTime\""), "1520.750000"},
      {Label("client_stats", "https://h/a", "", "counter=\"BodySize\""), "4.000000"},
      {Label("client_stats", "total", "total", "counter=\"TotalRequests\""), "3.000000"},
      {Label("client_stats", "total", "total", "counter=\"HttpCodes\", status=\"404\""), "1"},
      {Label("client_stats", "total", "total", "counter=\"BodySize\""), "7.000000"},
  };
  ExpectSamples(samples, expected);
  // Curl code 0 gets no line, unlike HTTP status 0, which is counted above.
  EXPECT_EQ(
      samples.count(Label("client_stats", "https://h/b", "POST", "counter=\"CurlCodes\", status=\"0\"")), 0u);
}

// With HTTP_STATISTICS_OUT set, writes the text of a monitor with server and client entries there, for the
// Prometheus client on the Linux side.
TEST(RequestStatistics, WritesTextForTheLinuxParser) {
  const char* out = std::getenv("HTTP_STATISTICS_OUT");
  // The skip returns from the test, so an ordinary run writes no file.
  if (out == nullptr) GTEST_SKIP() << "run by statistics_peer.py";
  RequestStatisticsMonitor monitor;
  monitor.RequestStarted("/a", "GET");
  monitor.RequestEnded(Request("/a", Http::kGet, 200));
  // This request is never ended, so the text also holds an entry with a request still pending,
  // next to a completed one, a failed one with an error and a client transfer.
  monitor.RequestStarted("/a", "POST");
  Http::ServerRequestRecord failed = Request("/b", Http::kDelete, 500);
  failed.SetResponseInitializedError(Http::MakeInternalError(COMMON_ERROR_SITE, {.timeout = true}));
  monitor.RequestStarted("/b", "DELETE");
  monitor.RequestEnded(failed);
  monitor.ClientRequest({"http://127.0.0.1:1/x", "", 0, 7, 2.5, 0});
  // Binary mode keeps the line ends as rendered, so the parser reads the same bytes that `Render`
  // returned.
  std::FILE* file = std::fopen(out, "wb");
  ASSERT_NE(file, nullptr);
  const std::string text = monitor.Render();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

}  // namespace
