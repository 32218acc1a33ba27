// What the event-loop tests share: Winsock and libevent's thread support switched on once for the program,
// and a thread-safe trace sink whose lines a test can wait for.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/sync.h"
#include "common/trace_logic.h"

namespace http_test {

// Winsock and libevent's Windows threads, once per process.
void InitializeLoops();

// A TCP socket connected to 127.0.0.1 on the port; INVALID_SOCKET (closed) when the connection fails.
std::uintptr_t ConnectLoopback(int port);

struct LoggedLine {
  std::int32_t level;
  std::string text;
};

// A sink of every level that takes the lines with a channel only.
class LineSink : public Common::TraceLogic {
 public:
  void Message(std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar*) override {}
  void MessageEx(const char*, std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar*,
                 std::uint64_t, std::int32_t) override {}
  void MessageEx(std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar*, std::uint64_t,
                 std::int32_t) override {}
  void Error(const char*, std::int32_t, const Common::Error&) override {}
  void Error(std::int32_t, const Common::Error&) override {}
  bool WantsAllLevels() const override { return true; }
};

// Keeps every line of the registered scope; any thread may log. With a file, each line is also written to it
// at once as "<level> <text>".
class LineLog final : public LineSink {
 public:
  explicit LineLog(FILE* file = nullptr);
  ~LineLog() override;

  using LineSink::Message;
  void Message(const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
               const Common::WideChar* text) override;

  std::vector<LoggedLine> Lines();
  // Lines containing the text (at the level, unless level is 0).
  int Count(const std::string& text, std::int32_t level = 0);
  // Waits up to the time for a line containing the text.
  bool WaitFor(const std::string& text, DWORD milliseconds);
  void Clear();

 private:
  FILE* file_;
  Common::Mutex lock_;
  std::vector<LoggedLine> lines_;
};

// Waits up to the time for the condition, polling.
template <class Condition>
bool WaitUntil(Condition condition, DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  while (!condition()) {
    if (GetTickCount64() > end) return false;
    Sleep(5);
  }
  return true;
}

}  // namespace http_test
