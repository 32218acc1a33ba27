#include "loop_support.h"

#include <event2/thread.h>
#include <winsock2.h>

namespace http_test {

void InitializeLoops() {
  static const bool initialized = [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    return evthread_use_windows_threads() == 0;
  }();
  (void)initialized;
}

LineLog::LineLog(FILE* file) : file_(file) {
  Common::RegisterTraceLogic(this);
}

LineLog::~LineLog() {
  Common::UnregisterTraceLogic(this);
}

void LineLog::Message(const char*, std::int32_t level, std::uint16_t, std::uint16_t,
                      const Common::WideChar* text) {
  std::string narrow;
  for (; text != nullptr && *text != 0; ++text) narrow.push_back(static_cast<char>(*text));
  Common::Mutex::Guard hold(lock_);
  if (file_ != nullptr) {
    std::fprintf(file_, "%d %s\n", static_cast<int>(level), narrow.c_str());
    std::fflush(file_);
  }
  lines_.push_back({level, std::move(narrow)});
}

std::vector<LoggedLine> LineLog::Lines() {
  Common::Mutex::Guard hold(lock_);
  return lines_;
}

int LineLog::Count(const std::string& text, std::int32_t level) {
  int count = 0;
  for (const LoggedLine& line : Lines())
    if ((level == 0 || line.level == level) && line.text.find(text) != std::string::npos) ++count;
  return count;
}

bool LineLog::WaitFor(const std::string& text, DWORD milliseconds) {
  return WaitUntil([&] { return Count(text) > 0; }, milliseconds);
}

void LineLog::Clear() {
  Common::Mutex::Guard hold(lock_);
  lines_.clear();
}

}  // namespace http_test
