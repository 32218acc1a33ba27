// Tunnel throughput: bytes per second through one and through 64 channels between two nexus over one
// loopback TCP connection, per frame encoding, against copying the same bytes over a plain loopback TCP
// connection in the same run. Prints each ratio to the plain copy (goal: at least 0.5 on one channel).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "ovmera/internal/comm/apn/nexus.h"
#include "ovmera/internal/comm/apn/testing/peering.h"

namespace {

using namespace std::chrono_literals;
using ovmera::comm::apn::nexus;
namespace apntest = ovmera::comm::apn::testing;

constexpr std::size_t kTotal = 32 << 20;  // bytes per iteration

void BM_PlainTcp(benchmark::State& state) {
  auto pair = apntest::TcpPair();
  for (auto _ : state) {
    std::thread w([&] { apntest::WriteBlocks(*pair.a, kTotal); });
    if (apntest::Drain(*pair.b, kTotal) != kTotal) state.SkipWithError("short read");
    w.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// Two nexus streaming over loopback TCP; b counts what arrives on the channels it accepts.
class Tunnel {
 public:
  explicit Tunnel(const std::string& encoding)
      : a_(nexus::newNexusWithInterval("a", nullptr, nullptr, 1h)),
        b_(nexus::newNexusWithInterval("b", nullptr, nullptr, 1h)),
        l_(b_->listen()) {
    auto pair = apntest::TcpPair();
    sa_ = std::make_unique<apntest::Streaming>(a_, "b", encoding, std::move(pair.a));
    sb_ = std::make_unique<apntest::Streaming>(b_, "a", encoding, std::move(pair.b));
    acceptor_ = std::thread([this] {
      while (auto c = l_->Accept()) {
        readers_.emplace_back([this, c = std::shared_ptr<platform::http::Conn>(std::move(*c))] {
          const std::size_t n = apntest::Drain(*c, SIZE_MAX);
          std::lock_guard lock(mu_);
          received_ += n;
          cv_.notify_all();
        });
      }
    });
  }
  ~Tunnel() {
    (void)l_->Close();
    acceptor_.join();
    for (auto& t : readers_) t.join();
  }
  // Sends kTotal bytes over channels fresh channels and waits until b has read them all.
  bool Run(int channels) {
    {
      std::lock_guard lock(mu_);
      received_ = 0;
    }
    std::vector<std::thread> writers;
    for (int i = 0; i < channels; ++i) {
      writers.emplace_back([this, channels] {
        auto c = a_->join(platform::Context::Background(), "b");
        if (!c) return;
        apntest::WriteBlocks(**c, kTotal / channels);
        // The close frame follows the data, so b reads everything before its end of stream.
        (void)(*c)->Close();
      });
    }
    for (auto& t : writers) t.join();
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 60s, [&] { return received_ >= kTotal / channels * channels; });
  }

 private:
  std::shared_ptr<nexus> a_, b_;
  std::shared_ptr<ovmera::comm::apn::listener> l_;
  std::unique_ptr<apntest::Streaming> sa_, sb_;
  std::thread acceptor_;
  std::vector<std::thread> readers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t received_ = 0;
};

void BM_Tunnel(benchmark::State& state, const std::string& encoding) {
  Tunnel tunnel(encoding);
  const int channels = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (!tunnel.Run(channels)) state.SkipWithError("bytes did not arrive");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (kTotal / channels * channels)));
}

void BM_TunnelGob(benchmark::State& state) {
  BM_Tunnel(state, "gob");
}
void BM_TunnelMsgpack(benchmark::State& state) {
  BM_Tunnel(state, "msgpack");
}

BENCHMARK(BM_PlainTcp)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TunnelGob)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TunnelMsgpack)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto base = reporter.run_rates.find("BM_PlainTcp/real_time");
  if (base == reporter.run_rates.end() || base->second <= 0) return 0;
  std::printf("plain loopback TCP: %.0f MB/s\n", base->second / 1e6);
  for (const auto& [name, rate] : reporter.run_rates) {
    if (name.rfind("BM_Tunnel", 0) != 0) continue;
    std::printf("%s: %.0f MB/s, ratio to plain TCP %.2f%s\n", name.c_str(), rate / 1e6,
                dirlink::bench::Ratio(rate, base->second),
                name.find("/1/") != std::string::npos ? " (goal: at least 0.5)" : "");
  }
  return 0;
}
