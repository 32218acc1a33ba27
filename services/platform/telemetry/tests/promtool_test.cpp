// Checks the exposition of a live meter provider with promtool, the Prometheus project's own linter.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/telemetry/meter_provider.h"
#include "platform/telemetry/prometheus.h"

namespace platform::telemetry {
namespace {

// status is the exit code, or -1 if the pipe could not be opened or the command did not exit
// normally. A shell that cannot find promtool exits with 127, so both tests fail where the tool is
// not installed.
struct Checked {
  int status;
  std::string output;
};

// Goes through a temporary file because popen gives a pipe in one direction, used here for
// reading; 2>&1 puts the error messages into the same output.
Checked Promtool(const std::string& exposition) {
  char path[] = "/tmp/telemetry-promtool-XXXXXX";
  // mkstemp writes the chosen name over the X characters, which is why path is an array and not a
  // pointer to a literal.
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before the command reads it.
  std::ofstream(path) << exposition;
  const std::string command = std::string("promtool check metrics < ") + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // pclose waits for the command to end, so the unlink below cannot remove the file before the
  // shell has opened it.
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  unlink(path);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(Promtool, AcceptsTheExpositionOfEveryInstrumentKind) {
  auto reader = std::make_shared<ManualReader>();
  MeterProviderImpl provider(MeterProviderOptions{
      .resource = Resource(AttributeSet{String("service.name", "keshlin"), StringSlice("host.ip", {"10.0.0.1", "::1"})}),
      .readers = {reader}});
  // Both scopes create instruments of the same names, so their series meet in shared families and
  // need the scope labels to stay distinct.
  for (const char* scope : {"first.library", "second.library"}) {
    auto meter = provider.GetMeter(scope, "0.15.1");
    auto duration = *meter->NewFloat64Histogram(
        "http.server.request.duration",
        {.description = "Duration of HTTP server requests.", .unit = "s",
         .explicit_bucket_boundaries = std::vector<double>{0.005, 0.01, 0.025, 0.05, 0.075, 0.1, 0.25, 0.5, 0.75, 1, 2.5, 5, 7.5, 10}});
    auto active = *meter->NewInt64UpDownCounter("http.server.active_requests",
                                                {.description = "Number of active HTTP server requests.", .unit = "{request}"});
    auto body = *meter->NewInt64Histogram("http.server.request.body.size",
                                          {.description = "Size of HTTP server request bodies in bytes.", .unit = "By"});
    auto calls = *meter->NewInt64Counter("parvex.operation.call", {.description = "Call count of database client operations"});
    auto uptime = *meter->NewFloat64ObservableGauge(
        "process.uptime", {.description = "Uptime of the service", .unit = "s",
                           .callbacks = {[](const Context&, InstrumentObserver<double>& o) -> Result<void> {
                             o.Observe(12.5);
                             return {};
                           }}});
    auto gc = *meter->NewInt64ObservableCounter(
        "runtime.gc.call", {.description = "Collector runs",
                            .callbacks = {[](const Context&, InstrumentObserver<std::int64_t>& o) -> Result<void> {
                              o.Observe(3, {String("call.type", "automatic")});
                              o.Observe(1, {String("call.type", "forced")});
                              return {};
                            }}});
    const AttributeSet get{String("http.request.method", "GET"), String("url.path", "/ds"), Int64("http.response.status_code", 200)};
    // The quote, backslash, line break and leading digit make the writer escape values and rename
    // a key in text that promtool then parses.
    const AttributeSet odd{String("http.request.method", "PO\"ST"), String("url.path", "/a\\b\nc"), Bool("1st", true)};
    for (double v : {0.001, 0.2, 3.0, 11.0}) duration->Record(v, get);
    duration->Record(0.5, odd);
    active->Add(1, get);
    active->Add(-1, get);
    body->Record(-1, get);
    body->Record(4096, odd);
    calls->Add(7, {String("db.query.text", "SELECT * FROM t WHERE a = ?"), String("parvex.method", "conn.exec")});
  }

  std::string text;
  // The observable instruments' callbacks run during this Collect, after both scopes have recorded
  // their other values.
  AppendPrometheusText(text, PrometheusFamilies(*reader->Collect(Context::Background())));
  const Checked checked = Promtool(text);
  EXPECT_EQ(checked.status, 0) << checked.output << "\n" << text;
  // Empty output is required besides status 0, so a mere remark from the linter fails the test
  // too.
  EXPECT_EQ(checked.output, "") << text;
}

TEST(Promtool, RefusesABrokenExposition) {
  // The check above means something only if promtool does refuse bad input.
  const Checked checked = Promtool("# TYPE a counter\na{b=\"c} 1\n");
  // The quote opened before c is not closed. Asking for exactly 1 also tells a real refusal from
  // the 127 of a missing tool.
  EXPECT_EQ(checked.status, 1) << checked.output;
}

}  // namespace
}  // namespace platform::telemetry
