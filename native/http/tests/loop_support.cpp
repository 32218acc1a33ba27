/*
 * Switches on process-wide networking, opens plain client sockets and records trace lines for
 * tests. A LineLog stores lines under its lock on whichever thread traces, and readers get a copy
 * taken under the same lock, so a test can poll while loop threads are still logging.
 */
#include "loop_support.h"

#include <event2/thread.h>
#include <winsock2.h>

namespace http_test {

void InitializeLoops() {
  // The static initializer runs once even when several threads arrive together; later calls find
  // it done.
  static const bool initialized = [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    return evthread_use_windows_threads() == 0;
  }();
  (void)initialized;
}

std::uintptr_t ConnectLoopback(int port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    s = INVALID_SOCKET;
  }
  return s;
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
  // Keeps the low byte of each wide character, so only plain ASCII survives; a null text is stored
  // as an empty line.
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
  // Searches a copy, so loggers are not held up meanwhile.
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
