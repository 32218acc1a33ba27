#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "keshlin/internal/monitoring/handlers.h"
#include "platform/file.h"

namespace keshlin::monitoring {

namespace phttp = platform::http;

namespace {

constexpr const char* kPrefix = "/debug/pprof/";

struct Profile {
  const char* name;
  const char* description;
  std::string (*report)();
};

std::string readProc(const std::string& path) {
  auto text = platform::ReadFile(path);
  return text ? *text : std::string();
}

// The lines of /proc/self/status whose name starts with one of prefixes.
std::string statusLines(std::initializer_list<std::string_view> prefixes) {
  std::istringstream in(readProc("/proc/self/status"));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    for (auto prefix : prefixes) {
      if (line.starts_with(prefix)) {
        out += line + "\n";
        break;
      }
    }
  }
  return out;
}

// The fields of a /proc stat line after the name in parentheses (state is the first).
std::vector<std::string> statFields(const std::string& stat) {
  std::vector<std::string> fields;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream in(stat.substr(close + 1));
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// One line per thread: its id, name and state.
std::string threads() {
  std::string out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const std::string dir = entry.path().string();
    const auto fields = statFields(readProc(dir + "/stat"));
    out += entry.path().filename().string() + " " + trimmed(readProc(dir + "/comm")) + " " +
           (fields.empty() ? "?" : fields[0]) + "\n";
  }
  return out;
}

std::string cmdline() {
  std::string text = readProc("/proc/self/cmdline");
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string cpu() {
  const auto fields = statFields(readProc("/proc/self/stat"));
  // utime and stime are the 14th and 15th fields of the line, the 12th and 13th after the name.
  if (fields.size() < 13) return "";
  const long ticks = sysconf(_SC_CLK_TCK);
  const auto seconds = [&](const std::string& f) { return std::to_string(std::stod(f) / double(ticks)); };
  return "user_seconds: " + seconds(fields[11]) + "\nsystem_seconds: " + seconds(fields[12]) + "\n";
}

std::string symbol() {
  return "num_symbols: 0\n";
}
std::string heap() {
  return statusLines({"Vm", "Rss"});
}
std::string threadCreate() {
  return statusLines({"Threads:"}) + threads();
}
std::string block() {
  return statusLines({"voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"});
}

const Profile kProfiles[] = {
    {"cmdline", "the command line, arguments separated by NUL bytes", cmdline},
    {"profile", "CPU time used so far", cpu},
    {"symbol", "symbol lookup (no symbols are served)", symbol},
    {"trace", "the threads and their states", threads},
    {"heap", "memory figures", heap},
    {"threadcreate", "the number of threads, then each thread", threadCreate},
    {"block", "context switches: waits and preemptions", block},
    {"goroutine", "the running threads", threads},
};

void text(phttp::ResponseWriter& w, const std::string& body) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(200);
  (void)w.Write(body);
}

}  // namespace

void RegisterProfiling(phttp::Router& router) {
  router.Handle("*", kPrefix, [](phttp::ResponseWriter& w, phttp::Request&) {
    std::string index;
    for (const auto& p : kProfiles) index += std::string(kPrefix) + p.name + ": " + p.description + "\n";
    text(w, index);
  });
  for (const auto& p : kProfiles) {
    router.Handle("*", std::string(kPrefix) + p.name,
                  [report = p.report](phttp::ResponseWriter& w, phttp::Request&) { text(w, report()); });
  }
}

}  // namespace keshlin::monitoring
