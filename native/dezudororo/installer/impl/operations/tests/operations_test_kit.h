// Test helpers for the uninstaller's operations: a journal that several threads write, the default log
// channel captured into it, scripted operations, and waits that keep the calling thread's windows served.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/sync.h"
#include "dezudororo/installer/impl/operations/operation.h"
#include "logging/logging_api.h"

namespace ruskel_test {

// The bound of a wait for an event: generous, as a loaded machine (bcrypt checks, Wine start-up) is slow.
inline constexpr DWORD kWaitLimit = 120000;

class Journal {
 public:
  void Add(const std::string& entry) {
    Common::Mutex::Guard hold(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> Entries() {
    Common::Mutex::Guard hold(mutex_);
    return entries_;
  }
  void Clear() {
    Common::Mutex::Guard hold(mutex_);
    entries_.clear();
  }

 private:
  Common::Mutex mutex_;
  std::vector<std::string> entries_;
};

// Lines of the default channel go to the journal as "log: <text>" ("log<level>: " for another level than 2).
class LogCapture {
 public:
  explicit LogCapture(Journal& journal) {
    journal_ = &journal;
    _log_custom_channel_config custom{};
    custom.head.size = sizeof custom;
    custom.head.type = 6;
    custom.head.enabled = 1;
    custom.head.level = 1;
    custom.tracer = &table_;
    ok_ = Logging_TuneChannel("ruskel_test", &custom.head) == 0 &&
          Logging_SetDefaultChannel("ruskel_test") == 0;
  }
  ~LogCapture() { journal_ = nullptr; }
  bool ok() const { return ok_; }

 private:
  static void AddRef(_log_tracer*) {}
  static std::uint32_t Release(_log_tracer*) { return 1; }
  static void Log(_log_tracer*, const char*, std::int32_t level, std::uint16_t, std::uint16_t,
                  const Common::WideChar* text) {
    std::string narrow;
    for (; text != nullptr && *text != 0; ++text) narrow += static_cast<char>(*text);
    if (journal_ != nullptr)
      journal_->Add((level == 2 ? "log: " : "log" + std::to_string(level) + ": ") + narrow);
  }

  static inline Journal* journal_ = nullptr;
  // Static: the channel keeps the table's address after the capture ends.
  static inline _log_tracer table_{AddRef, Release, Log, nullptr, nullptr};
  bool ok_ = false;
};

// Serves the calling thread's messages until the event is set; false after the limit.
inline bool PumpUntil(HANDLE event, DWORD limit = kWaitLimit) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) return true;
    const DWORD spent = GetTickCount() - start;
    if (spent >= limit) return false;
    MsgWaitForMultipleObjects(1, &event, FALSE, limit - spent, QS_ALLINPUT);
  }
}

inline std::string Hex(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

inline Common::Error ScriptedError(std::uint32_t code, const char* text = "scripted failure") {
  return Common::MakeErrorWithText(COMMON_ERROR_SITE, code, text);
}

// Journals "execute <name>"; with block set it signals entered and waits for release (which its Cancel
// gives when release_on_cancel is set); then it throws the scripted error, if any.
class RecordingOperation final : public DezudororoInstaller::Operation {
 public:
  RecordingOperation(std::string name, Journal& journal, Common::Error failure = {})
      : name_(std::move(name)), journal_(journal), failure_(std::move(failure)) {}

  std::string GetName() override { return name_; }
  void Execute(DezudororoInstaller::OperationHandler&) override {
    if (progress != nullptr)
      position_seen = static_cast<int>(SendMessageW(progress, 0x0408, 0, 0));  // PBM_GETPOS
    journal_.Add("execute " + name_);
    if (block) {
      entered.Set();
      release.Wait(kWaitLimit);
    }
    if (failure_.Record() != nullptr) throw failure_;
  }
  void Cancel() override {
    ++cancels;
    if (release_on_cancel) release.Set();
  }

  bool block = false;
  bool release_on_cancel = false;
  HWND progress = nullptr;
  int position_seen = -1;
  Common::Event entered{true, false};
  Common::Event release{true, false};
  std::atomic<int> cancels{0};

 private:
  std::string name_;
  Journal& journal_;
  Common::Error failure_;
};

}  // namespace ruskel_test
