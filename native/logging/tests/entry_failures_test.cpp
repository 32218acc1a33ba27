// Caller code that throws inside the library, through the C entries: an error formatter run while a
// serialising file channel holds its lock, a custom channel's tracer, a tracer whose AddRef throws while a
// configuration record is read. Nothing crosses back to the caller, and nothing stays locked.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/logging_api.h"
#include "logging/manager.h"
#include "on_second_thread.h"
#include "temp_folder.h"

namespace {

using logging_testing::OnSecondThread;

bool Throws(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    return true;
  }
  return false;
}

std::atomic<int> g_texts_asked{0};

// Module and code are asked when the record is built, the text when a channel renders it: the first text
// throws, inside the file channel's write.
void FormatOnceThrowing(const char*, std::int32_t, const void*, char** text, std::uint8_t, std::uint16_t* module,
                        std::uint16_t* code) {
  if (module != nullptr) *module = 1;
  if (code != nullptr) *code = 2;
  if (text == nullptr) return;
  if (g_texts_asked++ == 0) throw std::runtime_error("no memory for the text");
  *text = static_cast<char*>(Logging_Malloc(9));
  std::memcpy(*text, "rendered", 9);
}

// A custom channel's tracer whose first Log throws; it keeps the texts after that.
struct ThrowingTracer {
  _log_tracer table{AddRef, Release, Log, nullptr, nullptr};
  std::mutex mutex;
  std::vector<std::string> texts;
  int calls = 0;

  static void AddRef(_log_tracer*) {}
  static std::uint32_t Release(_log_tracer*) { return 1; }
  static void Log(_log_tracer* self, const char*, std::int32_t, std::uint16_t, std::uint16_t,
                  const Common::WideChar* text) {
    auto* me = reinterpret_cast<ThrowingTracer*>(self);
    std::lock_guard<std::mutex> hold(me->mutex);
    if (me->calls++ == 0) throw std::logic_error("tracer refused");
    std::string narrow;
    for (; text != nullptr && *text != 0; ++text) narrow += static_cast<char>(*text);
    me->texts.push_back(narrow);
  }
};

// An enabled record head of level 2 without flags.
_log_channel_config Head(std::size_t size, std::uint32_t type) {
  _log_channel_config head{};
  head.size = static_cast<std::uint32_t>(size);
  head.type = type;
  head.enabled = 1;
  head.level = 2;
  return head;
}

_log_tracer g_refusing_tracer{[](_log_tracer*) { throw std::bad_alloc(); },
                              [](_log_tracer*) -> std::uint32_t { return 1; }, nullptr, nullptr, nullptr};

TEST(EntryFailures, AThrowReleasesTheChannelAndNeverReachesTheCaller) {
  Logging::LoggingManager& manager = Logging::LoggingManager::Instance();
  logging_testing::TempFolder folder;
  const std::string path = folder / "held.log";
  _log_file_channel_config file{};
  file.head = Head(sizeof file, 4);
  file.append = 1;
  file.maxSize = 0xFFFFFFFF;
  file.file = path.c_str();
  ASSERT_EQ(Logging_TuneChannel("held", &file.head), 0u);
  Logging_SetErrorFormatter(FormatOnceThrowing);
  _log_tracer* tracer = Logging_GetTracer();
  const int error = 0;
  EXPECT_FALSE(Throws([&] { tracer->LogRecord(tracer, "held", 4, &error); }));
  OnSecondThread([&] {
    const char text[] = "after";
    Logging_LogBuffer("held", 2, text, 5);
    tracer->LogRecord(tracer, "held", 4, &error);
  });
  Logging_SetErrorFormatter(nullptr);
  std::uint64_t written = 0;
  EXPECT_TRUE(manager.GetUsageCount("held", written));
  EXPECT_EQ(written, 3u);  // the lost record counts as handed to the back end
  EXPECT_EQ(manager.RemoveChannel("held"), 0u);
  EXPECT_EQ(logging_testing::ReadAll(path), "after\nrendered\n");

  ThrowingTracer custom_tracer;
  _log_custom_channel_config custom{};
  custom.head = Head(sizeof custom, 6);
  custom.tracer = &custom_tracer.table;
  ASSERT_EQ(Logging_TuneChannel("custom", &custom.head), 0u);
  EXPECT_FALSE(Throws([] { Logging_LogBuffer("custom", 2, "first", 5); }));
  OnSecondThread([] { Logging_LogBuffer("custom", 2, "second", 6); });
  EXPECT_EQ(custom_tracer.texts, std::vector<std::string>{"second"});
  EXPECT_EQ(manager.RemoveChannel("custom"), 0u);

  // An entry with a result answers the internal-error code; the channel was not made.
  custom.tracer = &g_refusing_tracer;
  std::uint32_t code = 0;
  EXPECT_FALSE(Throws([&] { code = Logging_TuneChannel("refused", &custom.head); }));
  EXPECT_EQ(code, Logging::LOGGING_RC_INTERNAL);
  EXPECT_EQ(Logging_SetDefaultChannel("refused"), Logging::LOGGING_RC_CHANNEL_DOES_NOT_EXIST);
}

}  // namespace
