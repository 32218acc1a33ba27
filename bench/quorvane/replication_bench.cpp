// Objects exported per second by the replication processor, from a 389 Directory Server seeded as a FreeIPA
// directory through the real directory service and the account-server client to a fake account server behind
// the stand-in agent core, for 10,000 and 50,000 users (groups of 100 under group rules, batches of 1000),
// with the process's peak memory during the run. Beside it, the same number of user entries read by
// ldapsearch into /dev/null in the same run: the directory's own read rate, which bounds the processor's.
// A second baseline asks the directory service the processor's questions one after the other, sending
// nothing. Prints the processor's rate divided by each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench/ratio_reporter.h"
#include "platform/format.h"
#include "tests/quorvane/replication_stack.h"

namespace {

namespace rt = quorvane::replication::testing;
using quorvane::replication::model::DomainObjectType;

constexpr int kMaxUsers = 50000;
dirlink::fixtures::DirsrvServer* dirsrv = nullptr;

// VmHWM of this process in KiB; ResetPeak starts a new high-water mark at the current size.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}
long CurrentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_Processor(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  rt::ReplicationStack stack(dirsrv->port());
  stack.cloud.keep_bodies = false;
  for (int g = 0; g < users / rt::kGroupSize; ++g) stack.Rule(rt::GroupID(g), DomainObjectType::kGroup, "r");
  auto p = quorvane::replication::processor::New(rt::Quiet(), 1000);
  std::size_t exported = 0;
  long growth = 0;
  for (auto _ : state) {
    const std::size_t before = stack.cloud.Objects();
    const long start = CurrentKiB();
    ResetPeak();
    auto id = p->StartProcess(stack.ctx, stack.Config());
    if (!id) {
      state.SkipWithError("start failed");
      return;
    }
    auto r = stack.Await(*p, *id);
    if (!r.Errors.empty()) {
      static std::string failure;
      failure = r.Errors[0].Message();
      state.SkipWithError(failure.c_str());
      return;
    }
    growth = std::max(growth, PeakKiB() - start);
    exported += stack.cloud.Objects() - before;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(exported));
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  state.counters["peak_rss_MiB"] = static_cast<double>(PeakKiB()) / 1024.0;
}

// The directory service's own answers to the same questions, one after the other with nothing sent: the
// rate the processor can reach through the directory service.
void BM_DirectoryService(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  rt::ReplicationStack stack(dirsrv->port());
  auto dir = quorvane::replication::ds::FromDirectory(stack.directory);
  std::int64_t objects = 0;
  for (auto _ : state) {
    for (int g = 0; g < users / rt::kGroupSize; ++g) {
      auto group = dir->GroupByID(stack.ctx, rt::GroupID(g));
      auto members = dir->UsersByGroupID(stack.ctx, rt::GroupID(g));
      if (!group || !members) {
        state.SkipWithError("directory question failed");
        return;
      }
      objects += 1 + static_cast<std::int64_t>(members->size());
    }
  }
  state.SetItemsProcessed(objects);
}

void BM_Ldapsearch(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  // Exit status 4 is the size limit reached: the first entries were read.
  const std::string command = platform::Sprintf(
      "ldapsearch -LLL -x -H ldap://127.0.0.1:%d -D '%s' -w '%s' -z %d -b 'cn=users,cn=accounts,%s' "
      "'(objectClass=person)' > /dev/null || test $? -eq 4",
      dirsrv->port(), dirlink::fixtures::DirsrvServer::kManagerDN, dirlink::fixtures::DirsrvServer::kManagerPassword,
      users, rt::kSuffix);
  for (auto _ : state) {
    try {
      dirlink::fixtures::RunShell(command);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * users);
}

BENCHMARK(BM_Processor)->Arg(10000)->Arg(50000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectoryService)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ldapsearch)->Arg(10000)->Arg(50000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quorvane::ds::ldap::SetLogger(rt::Quiet());
  dirlink::fixtures::DirsrvServer server(rt::kSuffix, rt::Seed(kMaxUsers, false));
  dirsrv = &server;
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* users : {"10000", "50000"}) {
    const std::string mine = std::string("BM_Processor/") + users + "/iterations:2/real_time";
    const std::string base = std::string("BM_Ldapsearch/") + users + "/iterations:2/real_time";
    const auto& r = reporter.run_rates;
    const std::string service = std::string("BM_DirectoryService/") + users + "/iterations:1/real_time";
    if (r.contains(mine) && r.contains(service)) {
      std::printf("%s users: processor / directory service alone: %.2f\n", users, r.at(mine) / r.at(service));
    }
    if (r.contains(mine) && r.contains(base)) {
      std::printf("%s users: processor %.0f objects/s, ldapsearch %.0f entries/s, processor / ldapsearch: %.2f\n",
                  users, r.at(mine), r.at(base), r.at(mine) / r.at(base));
    }
  }
  dirsrv = nullptr;
  return 0;
}
