// Test helper: a debugger-output monitor, as debug viewers are one. While it lives, every OutputDebugStringA of
// any process in the prefix hands its string to the shared buffer "DBWIN_BUFFER", and the monitor collects it
// with the writer's process id. Only one monitor can serve a prefix at a time: a test program that makes one
// takes the CTest resource lock "dbwin".
//
//   DebugOutputMonitor monitor;
//   OutputDebugStringA("x");
//   EXPECT_EQ(monitor.Drain(), std::vector<std::string>{"x"});
#pragma once

#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace native_testing {

class DebugOutputMonitor {
 public:
  DebugOutputMonitor()
      : mutex_(CreateMutexW(nullptr, FALSE, L"DBWinMutex")),
        buffer_ready_(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY")),
        data_ready_(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY")),
        mapping_(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, L"DBWIN_BUFFER")),
        view_(static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, kSize))),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        reader_([this] { Run(); }) {}

  ~DebugOutputMonitor() {
    SetEvent(stop_);
    reader_.join();
    UnmapViewOfFile(view_);
    for (HANDLE handle : {mapping_, data_ready_, buffer_ready_, mutex_, stop_}) CloseHandle(handle);
  }

  DebugOutputMonitor(const DebugOutputMonitor&) = delete;
  DebugOutputMonitor& operator=(const DebugOutputMonitor&) = delete;

  // The strings of process pid (default: this one) written so far, in order, and forgets every string
  // collected. A marker of its own tells when everything written before the call has been collected.
  std::vector<std::string> Drain(DWORD pid = GetCurrentProcessId()) {
    const std::string marker = "\x01monitor-marker-" + std::to_string(++markers_);
    OutputDebugStringA(marker.c_str());
    std::vector<std::string> strings;
    for (int wait = 0; wait < 500; ++wait) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        for (std::size_t i = 0; i < collected_.size(); ++i) {
          if (collected_[i].second != marker) continue;
          for (std::size_t j = 0; j < i; ++j) {
            if (collected_[j].first == pid && collected_[j].second.rfind("\x01monitor-marker-", 0) != 0)
              strings.push_back(collected_[j].second);
          }
          collected_.clear();
          return strings;
        }
      }
      Sleep(10);
    }
    return {"(the monitor received nothing)"};
  }

 private:
  static constexpr DWORD kSize = 4096;

  void Run() {
    HANDLE waits[2] = {data_ready_, stop_};
    for (;;) {
      SetEvent(buffer_ready_);
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
      DWORD pid = 0;
      std::memcpy(&pid, view_, sizeof pid);
      std::string text(view_ + sizeof pid, strnlen(view_ + sizeof pid, kSize - sizeof pid));
      std::lock_guard<std::mutex> hold(lock_);
      collected_.emplace_back(pid, std::move(text));
    }
  }

  HANDLE mutex_;
  HANDLE buffer_ready_;
  HANDLE data_ready_;
  HANDLE mapping_;
  const char* view_;
  HANDLE stop_;
  std::mutex lock_;
  std::vector<std::pair<DWORD, std::string>> collected_;
  int markers_ = 0;
  std::thread reader_;  // last: starts when everything above is ready
};

}  // namespace native_testing
