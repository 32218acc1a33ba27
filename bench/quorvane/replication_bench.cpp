// Objects exported per second by the replication processor, through the real directory service and the
// account-server client to a fake account server behind the stand-in agent core, with the process's peak
// memory during the run, beside ldapsearch reading the same user entries into /dev/null in the same run: the
// directory's own read rate, which bounds the processor's.
//
// First a 389 Directory Server seeded as a FreeIPA directory (with the indexes such a server keeps), at
// 10,000 and 50,000 users, once under group rules (groups of 100) and once under one user rule per user; a
// further baseline there asks the directory service the processor's questions one after the other under one
// work scope, as a run does, sending nothing. Then a Samba domain controller of its own (when its fixed ports
// are free) with 3,000 users in groups of 100, seeded in one ldapadd. Batches of 1000. Prints the processor's
// rate divided by each baseline and, for 389, the peak memory at 50,000 users divided by the one at 10,000.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/ratio_reporter.h"
#include "platform/format.h"
#include "platform/scope.h"
#include "samba.h"
#include "tests/quorvane/replication_stack.h"

namespace {

namespace rt = quorvane::replication::testing;
using dirlink::fixtures::SambaDC;
using quorvane::replication::model::DomainObjectType;

constexpr int kMaxUsers = 50000;
constexpr int kSambaUsers = 3000;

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
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The directory under test: how to reach it, its users' and groups' identifiers (kGroupSize users a group,
// in order) and the ldapsearch that reads its first n users (%d).
struct Target {
  rt::Peer peer;
  std::function<std::string(int)> user;
  std::vector<std::string> groups;
  std::string ldapsearch;
};
Target* target = nullptr;

void Processor(benchmark::State& state, int users, DomainObjectType rules) {
  rt::ReplicationStack stack(target->peer);
  stack.cloud.keep_bodies = false;
  std::vector<std::string> objects;
  if (rules == DomainObjectType::kGroup) {
    objects.assign(target->groups.begin(), target->groups.begin() + users / rt::kGroupSize);
  } else {
    for (int i = 0; i < users; ++i) objects.push_back(target->user(i));
  }
  stack.Rules(objects, rules, "r");
  auto p = stack.NewProcessor(1000);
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
    growth = PeakKiB() - start;  // of the last run: the first also pays for the threads' first allocations
    exported += stack.cloud.Objects() - before;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(exported));
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  state.counters["peak_rss_MiB"] = static_cast<double>(PeakKiB()) / 1024.0;
}

// The directory service's own answers to the same questions, one after the other with nothing sent: the
// rate the processor can reach through the directory service.
void DirectoryService(benchmark::State& state, int users) {
  rt::ReplicationStack stack(target->peer);
  std::shared_ptr<quorvane::replication::ds::Service> dir = stack.directory;
  std::int64_t objects = 0;
  for (auto _ : state) {
    // One work scope, as a run asks its questions.
    auto scope = std::make_shared<platform::Scope>();
    const auto ctx = platform::WithScope(stack.ctx, scope);
    for (int g = 0; g < users / rt::kGroupSize; ++g) {
      auto group = dir->GroupByID(ctx, target->groups[g]);
      auto members = dir->UsersByGroupID(ctx, target->groups[g]);
      if (!group || !members) {
        state.SkipWithError("directory question failed");
        return;
      }
      objects += 1 + static_cast<std::int64_t>(members->size());
    }
    scope->End();
  }
  state.SetItemsProcessed(objects);
}

// format: the command line, %d standing for the number of entries.
void Ldapsearch(benchmark::State& state, int users, const std::string& format) {
  const std::string command = platform::Sprintf(format, users);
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

void Register(const std::string& name, int iterations, std::function<void(benchmark::State&)> fn) {
  benchmark::RegisterBenchmark(name.c_str(), [fn = std::move(fn)](benchmark::State& s) { fn(s); })
      ->Iterations(iterations)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

class Reporter : public dirlink::bench::RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (const auto it = run.counters.find("peak_growth_MiB"); it != run.counters.end()) {
        growth[run.run_name.function_name] = it->second;
      }
      if (const auto it = run.counters.find("peak_rss_MiB"); it != run.counters.end()) {
        rss[run.run_name.function_name] = it->second;
      }
    }
  }
  // Peak growth and peak resident size in MiB by benchmark function name.
  std::map<std::string, double> growth;
  std::map<std::string, double> rss;
};

// The ratios of one directory's runs, by the names Register gave them.
void PrintRatios(const Reporter& reporter, const std::string& dir, const std::vector<int>& sizes) {
  using dirlink::bench::Beside;
  for (const char* rules : {"groups", "users"}) {
    for (const int users : sizes) {
      const std::string mine = platform::Sprintf("%s/processor/%s/%d", dir, rules, users);
      const std::string base = platform::Sprintf("%s/ldapsearch/%d", dir, users);
      const std::string service = platform::Sprintf("%s/directory_service/%d", dir, users);
      if (const auto r = Beside(reporter.rates, mine, base)) {
        std::printf(
            "%s, %d users under %s rules: processor %.0f objects/s, ldapsearch %.0f entries/s, "
            "processor / ldapsearch: %.2f\n",
            dir.c_str(), users, rules, r->value, r->base, r->ratio());
      }
      const auto alone = Beside(reporter.rates, mine, service);
      if (std::string_view(rules) == "groups" && alone) {
        std::printf("%s, %d users under %s rules: processor / directory service alone: %.2f\n", dir.c_str(),
                    users, rules, alone->ratio());
      }
    }
    if (sizes.size() == 2) {
      const std::string small = platform::Sprintf("%s/processor/%s/%d", dir, rules, sizes[0]);
      const std::string large = platform::Sprintf("%s/processor/%s/%d", dir, rules, sizes[1]);
      for (const auto* m : {&reporter.growth, &reporter.rss}) {
        const auto r = Beside(*m, large, small);
        if (!r) continue;
        std::printf("%s, %s rules: %s at %d users / at %d users: %.2f (%.1f MiB / %.1f MiB)\n", dir.c_str(),
                    rules, m == &reporter.growth ? "peak growth during the run" : "peak resident size",
                    sizes[1], sizes[0], r->ratio(), r->value, r->base);
      }
    }
  }
}

void Run389(Reporter& reporter) {
  dirlink::fixtures::DirsrvServer server(rt::kSuffix, rt::Seed(kMaxUsers, false));
  // As the directory manager: the server's size limit for other accounts is below 50,000. Exit status 4 is
  // the size limit reached: the first entries were read.
  Target t{
      .peer = rt::FreeIPA(server.port()),
      .user = rt::UserID,
      .ldapsearch = platform::Sprintf(
          "ldapsearch -LLL -x -H ldap://127.0.0.1:%d -D '%s' -w '%s' -z %%d -b 'cn=users,cn=accounts,%s' "
          "'(objectClass=person)' > /dev/null || test $? -eq 4",
          server.port(), dirlink::fixtures::DirsrvServer::kManagerDN,
          dirlink::fixtures::DirsrvServer::kManagerPassword, rt::kSuffix)};
  for (int g = 0; g < kMaxUsers / rt::kGroupSize; ++g) t.groups.push_back(rt::GroupID(g));
  target = &t;
  for (const int users : {10000, 50000}) {
    Register(platform::Sprintf("389/processor/groups/%d", users), 2,
             [users](benchmark::State& s) { Processor(s, users, DomainObjectType::kGroup); });
    Register(platform::Sprintf("389/processor/users/%d", users), 1,
             [users](benchmark::State& s) { Processor(s, users, DomainObjectType::kUser); });
    Register(platform::Sprintf("389/ldapsearch/%d", users), 2,
             [users](benchmark::State& s) { Ldapsearch(s, users, target->ldapsearch); });
  }
  Register("389/directory_service/10000", 1, [](benchmark::State& s) { DirectoryService(s, 10000); });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::ClearRegisteredBenchmarks();
  target = nullptr;
}

// bu<i> in OU=Bench, in the groups bg<k> of kGroupSize users each, enabled without a password.
std::string SambaSeed(int users) {
  const std::string ou = std::string("OU=Bench,") + SambaDC::kBaseDN;
  std::string ldif = "dn: " + ou + "\nobjectClass: organizationalUnit\nou: Bench\n\n";
  for (int i = 0; i < users; ++i) {
    const std::string u = "bu" + std::to_string(i);
    ldif += "dn: CN=" + u + "," + ou + "\nobjectClass: user\nsAMAccountName: " + u +
            "\nuserPrincipalName: " + u + "@" + SambaDC::kRealm + "\ngivenName: " + u +
            "\nsn: Bench\nmail: " + u + "@" + SambaDC::kRealm + "\nuserAccountControl: 544\n\n";
  }
  for (int g = 0; g * rt::kGroupSize < users; ++g) {
    ldif += "dn: CN=bg" + std::to_string(g) + "," + ou + "\nobjectClass: group\nsAMAccountName: bg" +
            std::to_string(g) + "\ngroupType: -2147483646\n";
    for (int i = g * rt::kGroupSize; i < std::min(users, (g + 1) * rt::kGroupSize); ++i) {
      ldif += "member: CN=bu" + std::to_string(i) + "," + ou + "\n";
    }
    ldif += "\n";
  }
  return ldif;
}

void RunSamba(Reporter& reporter) {
  std::unique_ptr<SambaDC> dc;
  try {
    dc = std::make_unique<SambaDC>();
    dc->Add(SambaSeed(kSambaUsers));
  } catch (const std::exception& e) {
    std::printf("Samba DC runs skipped: %s\n", e.what());
    return;
  }
  Target t{.peer = {.kind = quorvane::ds::model::DS::kSamba,
                    .fqdn = SambaDC::kRealm,
                    .port = SambaDC::kPort,
                    .bindDN = SambaDC::kAdmin,
                    .bindPassword = SambaDC::kAdminPassword},
           .ldapsearch = platform::Sprintf(
               "ldapsearch -LLL -x -H ldap://127.0.0.1 -D '%s' -w '%s' -E pr=1000/noprompt -z %%d "
               "-b 'OU=Bench,%s' '(&(objectClass=user)(sAMAccountName=bu*))' > /dev/null || test $? -eq 4",
               SambaDC::kAdmin, SambaDC::kAdminPassword, SambaDC::kBaseDN)};
  // The groups' identifiers (SIDs) as the directory service finds them.
  {
    rt::ReplicationStack stack(t.peer);
    auto found = stack.directory->Search(stack.ctx, "bg", false);
    if (!found) {
      std::printf("Samba DC runs skipped: search: %s\n", found.error().Message().c_str());
      return;
    }
    std::map<std::string, std::string> ids;
    for (const auto& o : *found) ids[o.Name] = o.ID;
    for (int g = 0; g * rt::kGroupSize < kSambaUsers; ++g) {
      const auto it = ids.find("bg" + std::to_string(g));
      if (it == ids.end()) {
        std::printf("Samba DC runs skipped: no group bg%d found\n", g);
        return;
      }
      t.groups.push_back(it->second);
    }
  }
  target = &t;
  Register(platform::Sprintf("samba/processor/groups/%d", kSambaUsers), 2,
           [](benchmark::State& s) { Processor(s, kSambaUsers, DomainObjectType::kGroup); });
  Register(platform::Sprintf("samba/ldapsearch/%d", kSambaUsers), 2,
           [](benchmark::State& s) { Ldapsearch(s, kSambaUsers, target->ldapsearch); });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::ClearRegisteredBenchmarks();
  target = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quorvane::ds::ldap::SetLogger(rt::Quiet());
  Reporter reporter;
  Run389(reporter);
  RunSamba(reporter);
  benchmark::Shutdown();
  PrintRatios(reporter, "389", {10000, 50000});
  PrintRatios(reporter, "samba", {kSambaUsers});
  return 0;
}
