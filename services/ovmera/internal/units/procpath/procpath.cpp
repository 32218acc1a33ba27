#include "ovmera/internal/units/procpath/procpath.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/format.h"

namespace ovmera::units::procpath {

namespace {

platform::Result<std::string> ProcFile(int pid, const char* name) {
  if (pid <= 0) return platform::Failf("invalid process id %d", pid);
  return platform::ReadFile(platform::Sprintf("/proc/%d/%s", pid, name));
}

template <typename T>
bool Number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The words of text split at spaces and tabs.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t begin = text.find_first_not_of(" \t\n", at);
    if (begin == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\n", begin), text.size());
    out.push_back(text.substr(begin, end - begin));
    at = end;
  }
  return out;
}

}  // namespace

platform::Result<std::string> ProcessImagePath(int pid) {
  if (pid <= 0) return platform::Failf("invalid process id %d", pid);
  const std::string link = platform::Sprintf("/proc/%d/exe", pid);
  std::string target(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return platform::Failf("%s", std::strerror(errno));
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  // The system marks a program file that is gone since the start.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

std::optional<StatFields> ParseStat(std::string_view text) {
  // The program's name, in parentheses, may hold anything: the fields start after the last ")", with the
  // state (field 3); the parent is field 4, the group 5 and the start 22.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  const auto fields = Words(text.substr(close + 1));
  StatFields out;
  if (fields.size() < 20 || !Number(fields[1], out.ppid) || !Number(fields[2], out.pgrp) ||
      !Number(fields[19], out.start_ticks)) {
    return std::nullopt;
  }
  return out;
}

std::optional<ProcessUsers> ParseStatus(std::string_view text) {
  // "Uid:" followed by the real, effective, saved and file-system user.
  constexpr std::string_view kUid = "\nUid:";
  const std::size_t at = text.find(kUid);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + kUid.size();
  const auto ids = Words(text.substr(from, text.find('\n', from) - from));
  ProcessUsers users;
  if (ids.size() < 2 || !Number(ids[0], users.real) || !Number(ids[1], users.effective)) return std::nullopt;
  return users;
}

platform::Result<ProcessStat> ProcessStatOf(int pid) {
  const std::string text = PLATFORM_TRY(ProcFile(pid, "stat"));
  const auto fields = ParseStat(text);
  if (!fields) return platform::Failf("unreadable /proc/%d/stat", pid);
  const long hz = ::sysconf(_SC_CLK_TCK);
  timespec boot{};
  if (hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return platform::Failf("%s", std::strerror(errno));
  // The start's distance from now, measured on the clock the system counts the start on.
  const auto now_since_boot = std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
  const auto ticks = fields->start_ticks;
  const auto start_since_boot =
      std::chrono::seconds(ticks / hz) + std::chrono::nanoseconds((ticks % hz) * 1'000'000'000 / hz);
  return ProcessStat{.ppid = fields->ppid,
                     .pgrp = fields->pgrp,
                     .started = std::chrono::time_point_cast<platform::Time::duration>(
                         std::chrono::system_clock::now() - (now_since_boot - start_since_boot))};
}

platform::Result<ProcessUsers> ProcessUsersOf(int pid) {
  const std::string text = PLATFORM_TRY(ProcFile(pid, "status"));
  const auto users = ParseStatus(text);
  if (!users) return platform::Failf("unreadable /proc/%d/status", pid);
  return *users;
}

}  // namespace ovmera::units::procpath
