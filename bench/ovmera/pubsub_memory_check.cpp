// The publish/subscribe broker's memory under subscribers that read nothing, as figures: one account's
// subscribers that never read, on one topic and on a topic each, publications of large bodies to the
// topics in turn, and what the process holds while they are queued and once the subscribers are gone; beside
// the same with each subscriber's own bound alone.
//
//   ovmera_pubsub_memory_check [subscribers] [publications] [body KiB]   (32, 300 and 900)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ovmera/internal/pubsub/pubsub.h"

namespace {

using ovmera::pubsub::Broker;

// The resident size of this process in MiB.
double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

void Run(const char* label, const Broker::Limits& limits, int subscribers, int topics, int publications,
         std::size_t body) {
  Broker broker(limits);
  std::vector<std::shared_ptr<ovmera::pubsub::Queue>> queues;
  std::vector<std::function<void()>> unsubscribe;
  for (int i = 0; i < subscribers; ++i) {
    auto [queue, stop] = broker.Subscribe("t" + std::to_string(i % topics), "one-account");
    queues.push_back(std::move(queue));
    unsubscribe.push_back(std::move(stop));
  }
  const double before = ResidentMiB();
  std::size_t mostHeld = 0;
  double mostResident = before;
  for (int i = 0; i < publications; ++i) {
    // Each body as the local API reads it: a buffer of its own.
    broker.Publish("t" + std::to_string(i % topics), std::string(body, static_cast<char>('a' + i % 26)));
    mostHeld = std::max(mostHeld, broker.HeldBytes());
    mostResident = std::max(mostResident, ResidentMiB());
  }
  int dropped = 0;
  for (const auto& q : queues) dropped += q->overflowed ? 1 : 0;
  for (std::size_t i = 0; i < queues.size(); ++i) {
    unsubscribe[i]();
    (void)queues[i]->Drain();  // as the end of a subscription does
  }
  queues.clear();
  const double after = ResidentMiB();
  std::printf(" %s\n", label);
  std::printf("   held at most        %8.1f MiB, %d of %d subscribers dropped\n",
              static_cast<double>(mostHeld) / (1 << 20), dropped, subscribers);
  std::printf("   resident grew by    %8.1f MiB at most\n", mostResident - before);
  std::printf("   resident afterwards %8.1f MiB over the start\n", after - before);
}

}  // namespace

int main(int argc, char** argv) {
  const int subscribers = argc > 1 ? std::atoi(argv[1]) : 32;
  const int publications = argc > 2 ? std::atoi(argv[2]) : 300;
  const std::size_t body = (argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 900) << 10;
  std::printf("%d subscribers of one account, %d publications of %zu KiB\n", subscribers, publications,
              body >> 10);
  const std::size_t none = std::size_t{1} << 62;
  const Broker::Limits alone{.queueBytes = Broker::kQueueBytes, .accountBytes = none, .heldBytes = none};
  for (const int topics : {1, subscribers}) {
    std::printf("%d topic(s):\n", topics);
    Run("the broker's bounds (64 MiB per account, 256 MiB held in all)", {}, subscribers, topics,
        publications, body);
    Run("beside: each subscriber's own bound alone (16 MiB), copies shared", alone, subscribers, topics,
        publications, body);
  }
  return 0;
}
