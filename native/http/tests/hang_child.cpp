// A process whose every worker loop hangs after a few beats: each is blocked by a posted task, so the
// watchdog ends the process. Every trace line goes to the log file named by the first argument, as "<level>
// <text>" per line.
#include <event2/event.h>

#include <cstdio>
#include <cstdlib>

#include "http/include/http/threading_model.h"
#include "loop_support.h"

namespace {

struct Sleeper {
  Http::EvTaskQueue* queue;
  Http::EvTaskQueue::TaskRecord record;
  static void Run(std::intptr_t, short, void* argument) {
    auto* sleeper = static_cast<Sleeper*>(argument);
    sleeper->queue->Cancel({&sleeper->record});
    Sleep(60000);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* file = std::fopen(argv[1], "w");
  if (file == nullptr) return 2;
  http_test::LineLog log(file);
  http_test::InitializeLoops();
  event_base* base = event_base_new();
  Http::ThreadingSettings settings;
  settings.threads = 2;
  settings.monitor_awakening_period = 50;
  settings.heart_beat_period = 20;
  settings.no_heart_beat_time_limit = 300;
  auto model = Http::ThreadingModel::Create(base, nullptr, settings, nullptr);
  if (model == nullptr) return 4;
  Sleeper sleepers[2];
  int i = 0;
  for (const auto& [worker_base, context] : model->Workers()) {
    sleepers[i].queue = context->queue.get();
    context->queue->PostTask(sleepers[i].record, &Sleeper::Run, &sleepers[i], 200,
                             false);  // after a few beats
    ++i;
  }
  model->Start();
  Sleep(30000);
  std::fprintf(file, "still running\n");
  return 0;
}
