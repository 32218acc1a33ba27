// Staged log lines per second: records given to the staging logger, queued, kept in memory or in the buffer
// files and uploaded to a receiver on loopback, beside the same bytes written straight to a socket connected
// to that receiver. Prints the ratio of each mode to the socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/log/staging/staging.h"
#include "platform/file.h"
#include "platform/http/client.h"
#include "platform/http/conn.h"
#include "platform/http/server.h"

namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

constexpr int kLines = 20000;

// Counts the lines of every request body it reads.
struct receiver {
  std::atomic<std::int64_t> lines{0};
  std::unique_ptr<http::Server> server;
  std::thread serving;
  std::string addr;

  receiver() {
    server = std::make_unique<http::Server>(
        http::ServerConfig{.handler =
                               [this](http::ResponseWriter& w, http::Request& r) {
                                 std::vector<char> buf(64 * 1024);
                                 std::int64_t n = 0;
                                 for (;;) {
                                   auto got = r.body ? r.body->Read(buf) : platform::Result<std::size_t>(0);
                                   if (!got || *got == 0) break;
                                   for (std::size_t i = 0; i < *got; ++i) n += buf[i] == '\n';
                                 }
                                 lines += n;
                                 w.WriteHeader(200);
                               },
                           .max_body_bytes = -1});
    auto l = http::ListenTCP("127.0.0.1:0").value();
    addr = l->Addr();
    serving = std::thread([this, l = std::move(l)]() mutable { (void)server->Serve(std::move(l)); });
  }
  ~receiver() {
    server->Close();
    serving.join();
  }
  void WaitFor(std::int64_t total) const {
    while (lines.load() < total) std::this_thread::sleep_for(100us);
  }
};

receiver* theReceiver = nullptr;

class clientForwarder final : public ovmera::comm::Forwarder {
 public:
  platform::Result<http::Response> Forward(http::Request& req) override { return client_.Do(req); }

 private:
  http::Client client_{http::NewTransport()};
};

ovmera::log::Message Record(int i) {
  return ovmera::log::Message{{"msg", "request served in " + std::to_string(i % 997) + " ms"},
                              {"level", "info"},
                              {"unit", "morlent"},
                              {"time", "2026-12-27T01:00:00.000Z"},
                              {"path", "/api/ds/v1/search"},
                              {"request_id", "6f1c2a4e-" + std::to_string(i)}};
}

void Staged(benchmark::State& state, bool persistent) {
  auto stager = std::make_shared<ovmera::log::staging::Stager>();
  stager->Persistent = persistent;
  stager->MaxMemLines = kLines;
  stager->BatchDelay = std::chrono::duration_cast<platform::Duration>(10ms);
  stager->Wire(std::make_shared<clientForwarder>());
  auto started = stager->Start("http://" + theReceiver->addr, "/api/logger/v1/structured", "agent-1",
                               []() -> platform::Result<std::string> { return std::string("token"); });
  if (!started) {
    state.SkipWithError(started.error().Message().c_str());
    return;
  }
  ovmera::log::staging::Logger api(stager, ovmera::log::Level::Info);
  std::vector<ovmera::log::Message> records;
  for (int i = 0; i < kLines; ++i) records.push_back(Record(i));
  for (auto _ : state) {
    state.PauseTiming();  // the logger API hands over records it parsed
    auto batch = records;
    state.ResumeTiming();
    const std::int64_t until = theReceiver->lines.load() + kLines;
    for (auto& r : batch) api.LogJSON(std::move(r));
    theReceiver->WaitFor(until);
  }
  (void)stager->Stop();
  if (stager->SkippedCount() != 0) state.SkipWithError("lines were not staged");
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_StagedInMemory(benchmark::State& state) {
  Staged(state, false);
}
void BM_StagedInFiles(benchmark::State& state) {
  Staged(state, true);
}

// The same lines, as the stager encodes them, in one request written straight to a socket.
void BM_SocketWrite(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < kLines; ++i) {
    auto m = Record(i);
    m["localTime"] = "2026-12-27T01:00:00.000Z";
    m["agentID"] = "agent-1";
    body += nlohmann::json(static_cast<const std::map<std::string, nlohmann::json>&>(m)).dump() + "\n";
  }
  const auto colon = theReceiver->addr.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(theReceiver->addr.substr(colon + 1))));
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  const std::string head = "POST /api/logger/v1/structured HTTP/1.1\r\nHost: receiver\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  for (auto _ : state) {
    const std::int64_t until = theReceiver->lines.load() + kLines;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      state.SkipWithError("connect failed");
      ::close(fd);
      return;
    }
    for (const std::string* part : std::initializer_list<const std::string*>{&head, &body}) {
      for (std::size_t off = 0; off < part->size();) {
        ssize_t w = ::write(fd, part->data() + off, part->size() - off);
        if (w <= 0) break;
        off += static_cast<std::size_t>(w);
      }
    }
    theReceiver->WaitFor(until);
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

BENCHMARK(BM_SocketWrite)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StagedInMemory)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StagedInFiles)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  namespace stdfs = std::filesystem;
  const stdfs::path root =
      stdfs::temp_directory_path() / ("ovmera-staging-bench-" + std::to_string(::getpid()));
  ::setenv("DIRLINK_FOLDER_ROOT", root.c_str(), 1);
  ::setenv("AGENT_HOME", (root / "home").c_str(), 1);
  if (!ovmera::fs::InitFromExecutable("/opt/bench/ovmera")) return 1;
  if (!platform::MakeFolders(stdfs::path(ovmera::fs::DataFile("x")).parent_path(), 0700)) return 1;

  int status = 0;
  {
    receiver r;
    theReceiver = &r;
    benchmark::Initialize(&argc, argv);
    dirlink::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Medians of five runs each: the machine is shared.
    const auto median = [&](const std::string& name) {
      return reporter.run_rates[name + "/repeats:5/real_time_median"];
    };
    const double socket = median("BM_SocketWrite");
    if (socket > 0) {
      std::printf(
          "\nstaged lines uploaded per second relative to the same bytes written to a socket (goal: memory "
          ">= 0.5):\n");
      for (const char* name : {"BM_StagedInMemory", "BM_StagedInFiles"}) {
        const double rate = median(name);
        std::printf("  %-18s %10.0f vs %10.0f lines/s  ratio %.3f\n", name + 3, rate, socket,
                    dirlink::bench::Ratio(rate, socket));
      }
    } else {
      status = 1;
    }
    benchmark::Shutdown();
  }
  stdfs::remove_all(root);
  return status;
}
