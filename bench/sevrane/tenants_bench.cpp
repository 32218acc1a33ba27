// Parents requests per second from 64 tasks through the tenant tree client's one connection to the fake
// tenant tree service, beside a raw websocket client whose one connection the 64 tasks take in turn for
// the same round trips.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "bench/ratio_reporter.h"
#include "platform/http/websocket.h"
#include "sevrane/tenants/tenants.h"
#include "sevrane/tenants/tests/fake_tree.h"

namespace {

sevrane::tenants::testing::FakeTree* tree = nullptr;
std::shared_ptr<sevrane::tenants::Descriptor> descriptor;

void BM_ClientParents(benchmark::State& state) {
  for (auto _ : state) {
    auto parents = descriptor->Parents("42");
    if (!parents || parents->size() != 2) state.SkipWithError("bad reply");
  }
  state.SetItemsProcessed(state.iterations());
}

// One raw connection for all tasks, each round trip under a lock: the same connection count as the client.
std::unique_ptr<platform::http::WebSocket> raw;
std::mutex raw_mu;
std::atomic<std::uint64_t> raw_id{0};

void BM_RawWebSocket(benchmark::State& state) {
  for (auto _ : state) {
    const std::string req = std::to_string(++raw_id) + " par 42";
    std::lock_guard lock(raw_mu);
    auto sent = raw->Write(platform::Context::Background(), platform::http::MessageType::kText, req);
    auto reply = raw->Read(platform::Context::Background());
    if (!sent || !reply) state.SkipWithError("round trip failed");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ClientParents)->Threads(64)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RawWebSocket)->Threads(64)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  sevrane::tenants::testing::FakeTree fake;
  fake.SetReply("par", "42", " /root:1/partner:42/");
  tree = &fake;
  auto quiet = [](const std::string&) {};
  descriptor = sevrane::tenants::NewRemoteDescriptor(
                   {.Address = fake.Address(), .LogDebugf = quiet, .LogInfof = quiet, .LogErrorf = quiet})
                   .value();
  raw = platform::http::DialWebSocket(platform::Context::Background(), fake.Address()).value();
  while (!descriptor->IsReady()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (const auto r = dirlink::bench::Beside(reporter.rates, "BM_ClientParents", "BM_RawWebSocket")) {
    std::printf(
        "Parents from 64 tasks: client %.0f req/s over one connection, raw websocket %.0f req/s over one, "
        "client / raw: %.2f\n",
        r->value, r->base, r->ratio());
  }
  (void)raw->Close(platform::Context::Background());
  raw.reset();
  descriptor.reset();
  tree = nullptr;
  return 0;
}
