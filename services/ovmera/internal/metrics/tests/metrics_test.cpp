/*
 * Checks the metrics by reading the exposition text, the form a scraper would see. Real
 * connections over a Unix socket and loopback TCP go through the wrappers, and the samples are
 * compared before, during and after. The registry is shared by the whole process, so the tests
 * either measure differences from a starting value or rely on labels that no other test here
 * touches. The last test compares help texts, types and zero values and lets promtool judge the
 * whole text.
 */
#include "ovmera/internal/metrics/metrics.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sevrane/metrics/metricstest/promtool.h"

namespace ovmera::metrics {
namespace {

using platform::Context;

// The value of the sample line that starts with series (name and labels) followed by a blank; 0 if none.
double Sample(const std::string& series) {
  // The blank after the series keeps "tunnels" from matching "tunnels_count". Labels must be
  // written as they are exposed, with direction before network, although the code declares them
  // the other way round. A missing series and one at zero give the same result.
  std::istringstream in(sevrane::metrics::ExpositionText());
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
  }
  return 0;
}

TEST(Metrics, PipeConnectionCountsItsBytesAndLeavesTheGauge) {
  // The process ID keeps test runs at the same time from using the same socket.
  const std::string path = "/tmp/ovmera-metrics-" + std::to_string(getpid()) + ".sock";
  auto bound = platform::http::ListenUnix(path);
  ASSERT_TRUE(bound) << bound.error().Message();
  auto listener = ListenerWithLabel(std::move(*bound), "ipc");
  // Starting values, since the counters are never reset within the process. All later checks add
  // to these.
  const double gauge = Sample(R"(connections{direction="in",network="ipc"})");
  const double count = Sample(R"(connections_count{direction="in",network="ipc"})");
  const double in = Sample(R"(bytes{direction="in",network="ipc"})");
  const double out = Sample(R"(bytes{direction="out",network="ipc"})");

  // The client needs its own thread because Accept waits for it. It uses the plain dialer, so only
  // the accepting side is counted.
  std::thread client([&] {
    auto c = platform::http::Dial(Context::Background(), "unix", path);
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->Write("0123456789"));
    std::array<char, 20> buf{};
    std::size_t got = 0;
    // A stream may deliver the 20 bytes in several pieces, so reading goes on until the buffer is
    // full.
    while (got < buf.size()) {
      auto n = (*c)->Read(std::span(buf).subspan(got));
      ASSERT_TRUE(n);
      got += *n;
    }
  });
  auto conn = listener->Accept();
  ASSERT_TRUE(conn);
  // Accept returns with the connection already counted, before any byte was read.
  EXPECT_EQ(Sample(R"(connections{direction="in",network="ipc"})"), gauge + 1);
  std::array<char, 10> buf{};
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = (*conn)->Read(std::span(buf).subspan(got));
    ASSERT_TRUE(n);
    got += *n;
  }
  ASSERT_TRUE((*conn)->Write(std::string(20, 'x')));
  // Waits until the client has read everything, so that the close below cannot cut off its data.
  client.join();
  (void)(*conn)->Close();
  (void)(*conn)->Close();  // a second close leaves the gauge alone
  conn->reset();

  // The close reaches the connection's network thread a moment later.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls for at most five seconds and then falls through; the comparison after the loop decides
  // whether the test passes.
  while (Sample(R"(connections{direction="in",network="ipc"})") != gauge &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Sample(R"(connections{direction="in",network="ipc"})"), gauge);
  EXPECT_EQ(Sample(R"(connections_count{direction="in",network="ipc"})"), count + 1);
  // Bytes are seen from the accepting side: the client's 10 count as "in" and the 20 x characters
  // sent back as "out".
  EXPECT_EQ(Sample(R"(bytes{direction="in",network="ipc"})"), in + 10);
  EXPECT_EQ(Sample(R"(bytes{direction="out",network="ipc"})"), out + 20);
  (void)listener->Close();
}

TEST(Metrics, FailedDialCountsOnlyTheFailure) {
  // The dial function fails by itself, so no network is needed. The label is used by no other test
  // here, which allows plain numbers instead of differences.
  auto refused = DialContextWithLabel(
      [](const Context&, std::string_view,
         std::string_view) -> platform::Result<std::unique_ptr<platform::http::Conn>> {
        return platform::Fail(platform::Error::New("connection refused"));
      },
      "t-failing");
  EXPECT_FALSE(refused(Context::Background(), "tcp", "127.0.0.1:1"));
  EXPECT_EQ(Sample(R"(failed_connections_count{direction="out",network="t-failing"})"), 1);
  EXPECT_EQ(Sample(R"(connections_count{direction="out",network="t-failing"})"), 0);
  EXPECT_EQ(Sample(R"(connections{direction="out",network="t-failing"})"), 0);
  // A null listener gives null, not a wrapper around nothing.
  EXPECT_EQ(ListenerWithLabel(nullptr, "tcp"), nullptr);
}

TEST(Metrics, DefaultDialerCountsUnderTcp) {
  // Port 0 lets the system choose a free port; the dial below takes it from Addr().
  auto l = platform::http::ListenTCP("127.0.0.1:0");
  ASSERT_TRUE(l);
  const double count = Sample(R"(connections_count{direction="out",network="tcp"})");
  // Accepts on the bare listener, so the only connection counted is the dialled one.
  std::thread server([&] { (void)(*l)->Accept(); });
  auto conn = DefaultDialer()(Context::Background(), "tcp", (*l)->Addr());
  ASSERT_TRUE(conn) << conn.error().Message();
  server.join();
  EXPECT_EQ(Sample(R"(connections_count{direction="out",network="tcp"})"), count + 1);
  // The dialled connection is still held by conn, so the gauge stands at 1.
  EXPECT_EQ(Sample(R"(connections{direction="out",network="tcp"})"), 1);
}

TEST(Metrics, EventsAndExposition) {
  ApnEventEnqueued(true);
  ApnEventDequeued(true);
  LogLineReceived("lines", 12);
  BadLogLineReceived("structured", 5);
  DeviceJoined();
  EXPECT_EQ(Sample(R"(apn_events{action="enqueued",state="connected"})"), 1);
  EXPECT_EQ(Sample(R"(apn_events{action="dequeued",state="connected"})"), 1);
  // One up and one down for the same state, while the two actions remain visible in the apn_events
  // counter.
  EXPECT_EQ(Sample(R"(apn_events_in_queue{state="connected"})"), 0);
  EXPECT_EQ(Sample(R"(received_log_size{type="lines"})"), 12);
  EXPECT_EQ(Sample(R"(bad_log_size{type="structured"})"), 5);
  EXPECT_EQ(Sample("tunnels_count"), 1);

  const std::string text = sevrane::metrics::ExpositionText();
  // Metrics without labels show their zero before they are first used, and so does every bucket of
  // the histogram.
  for (const char* line : {
           "# HELP apn_events Count of apn notification events",
           "# TYPE apn_events counter",
           "# TYPE apn_events_in_queue gauge",
           "apn_events_queue_size 0",
           "# HELP apn_events_requests_duration A histogram of the apn notification requests durations, in "
           "seconds",
           "# TYPE apn_events_requests_duration histogram",
           "apn_events_requests_duration_bucket{le=\"0.1\"} 0",
           "apn_events_requests_duration_bucket{le=\"0.2\"} 0",
           "apn_events_requests_duration_bucket{le=\"0.5\"} 0",
           "apn_events_requests_duration_bucket{le=\"1\"} 0",
           "apn_events_requests_duration_bucket{le=\"2\"} 0",
           "apn_events_requests_duration_bucket{le=\"5\"} 0",
           "apn_events_requests_duration_bucket{le=\"+Inf\"} 0",
           "apn_events_requests_duration_count 0",
           "# HELP apn_events_request_status_codes Status codes of the apn notification requests",
           "# HELP received_msgs Count of received log messages",
           "# HELP received_log_size Size of received logs",
           "# HELP bad_msgs Count of bad log messages",
           "# HELP bad_log_size Size of bad logs",
           "# HELP not_staged_msgs Count of not staged log messages",
           "# HELP connections Current number of connections",
           "# TYPE connections gauge",
           "# HELP connections_count Total number of connections",
           "# HELP failed_connections_count Total number of failed connections",
           "# HELP bytes Bytes transferred",
           "# HELP tunnels Current number of established tunnels",
           "tunnels 1",
           "# HELP tunnels_count Total count of established tunnels",
       }) {
    // The newline is part of the search, so the value must end there: "tunnels 1" does not accept
    // a line reading "tunnels 12".
    EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line;
  }
  // A labelled metric has its help text from the start but no sample until a label value is used,
  // and nothing here records a status code.
  EXPECT_EQ(text.find("apn_events_request_status_codes{"), std::string::npos);
  const auto check = sevrane::metrics::metricstest::PromtoolCheck(text);
  EXPECT_TRUE(check.parsed) << check.output;
}

}  // namespace
}  // namespace ovmera::metrics
