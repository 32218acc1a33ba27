// Allocations that fail one at a time inside the C entries, through this program's own allocation function:
// the first, the second, ... allocation of a write fails, until a write runs through without failing. Each
// failure loses at most the record in flight; no lock stays held (a record of a second thread, which also
// waits for the writer thread, still arrives) and none is given back twice (the predefined channel made on
// first use gives its read hold back and takes it again). A rotated file queued for compression likewise: the
// wait for compression ends whichever allocation fails.
#include <windows.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "common/assert.h"
#include "logging/log_writers.h"
#include "logging/logging_api.h"
#include "logging/manager.h"
#include "on_second_thread.h"
#include "temp_folder.h"

namespace {
// The assertions of a hold given back that the thread did not have.
std::atomic<int> g_unheld{0};
void CountUnheld(int, std::uint32_t, std::uint32_t, const char* text) {
  if (text != nullptr && std::strstr(text, "hold of this thread") != nullptr) ++g_unheld;
}
// The allocation of this thread that fails, counted from the arming on; 0 when none is armed.
thread_local int t_failing = 0;
}  // namespace

// The blocks come from malloc: free is their match (the compiler cannot see that through the replacement).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (t_failing > 0 && --t_failing == 0) throw std::bad_alloc();
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

// A log-scope channel of plain text (its file is read as it is), without size limit, in the folder.
_log_logscope_config PlainTextScope(const std::string& folder, const char* prefix) {
  _log_logscope_config scope{};
  scope.head.size = sizeof scope;
  scope.head.type = 7;
  scope.head.enabled = 1;
  scope.head.level = 2;
  scope.folder = folder.c_str();
  scope.prefix = prefix;
  scope.extension = "log";
  scope.maxSize = 0xFFFFFFFF;
  scope.MaxFiles = 2;
  scope.compress = 0;
  return scope;
}

TEST(AllocationFailures, AFailedAllocationLosesOneRecordAndHoldsNoLock) {
  logging_testing::TempFolder folder;
  const _log_logscope_config scope = PlainTextScope(folder.path, "swept");
  const Common::AssertEventHandler before = Common::SetAssertEventHandler(CountUnheld);
  int failing = 1;
  for (; failing < 200; ++failing) {
    // A new back end each round: its queue starts without room, so that the first line makes it grow.
    ASSERT_EQ(Logging_TuneChannel("swept", &scope.head), 0u);
    // And the predefined channel is made again by the first record to it.
    Logging::LoggingManager::Instance().RemoveChannel("null");
    // A channel name never seen makes the statistics table grow as well.
    // On a thread of its own too: a lock that the failure left held may stop the failing thread itself.
    bool failed = false;
    logging_testing::OnSecondThread([failing, &failed] {
      const std::string unknown = "unknown-" + std::to_string(failing);
      const std::string line = "line " + std::to_string(failing);
      t_failing = failing;
      Logging_LogBuffer("null", 2, "n", 1);
      Logging_LogBuffer(unknown.c_str(), 2, "x", 1);
      Logging_LogBuffer("swept", 2, line.c_str(), static_cast<std::uint32_t>(line.size()));
      failed = t_failing == 0;
      t_failing = 0;
    });
    logging_testing::OnSecondThread([failing] {
      const std::string probe = "probe " + std::to_string(failing);
      Logging_LogBuffer("swept", 5, probe.c_str(), static_cast<std::uint32_t>(probe.size()));
      Logging_LogBuffer(("unknown-" + std::to_string(failing)).c_str(), 2, "y", 1);
    });
    ASSERT_EQ(Logging::LoggingManager::Instance().RemoveChannel("swept"), 0u);
    if (!failed) break;
  }
  Common::SetAssertEventHandler(before);
  EXPECT_GT(failing, 3) << "the writes allocate less than expected";
  EXPECT_EQ(g_unheld.load(), 0);
  const std::string text = logging_testing::ReadAll(folder / "swept.0.log");
  for (int round = 1; round <= failing; ++round) {
    EXPECT_NE(text.find("probe " + std::to_string(round) + "\n"), std::string::npos) << round;
  }
  EXPECT_NE(text.find("line " + std::to_string(failing) + "\n"), std::string::npos) << text;
}

// The first, the second, ... allocation of opening the only log-scope channel fails, the record of its writer
// thread among them: a thread that cannot start fails the open with 2; a critical record and the removal
// then return at once, and the next open writes.
TEST(AllocationFailures, AWriterThreadThatCannotStartFailsTheOpen) {
  logging_testing::TempFolder folder;
  const _log_logscope_config scope = PlainTextScope(folder.path, "unstarted");
  Logging::LoggingManager& manager = Logging::LoggingManager::Instance();
  manager.RemoveAllChannels();  // no other log-scope channel keeps the writer thread running
  int refused = 0;
  int failing = 1;
  for (; failing < 200; ++failing) {
    std::uint32_t code = 0;
    logging_testing::OnSecondThread([failing, &code, &scope] {
      t_failing = failing;
      code = Logging_TuneChannel("unstarted", &scope.head);
      t_failing = 0;
    });
    if (code == 2) ++refused;
    logging_testing::OnSecondThread(
        [] {
          Logging_LogBuffer("unstarted", 5, "critical", 8);
          Logging::LoggingManager::Instance().RemoveChannel("unstarted");
        },
        std::chrono::seconds(30), "a channel without its writer thread waits for ever");
    if (code == 0) break;
  }
  EXPECT_EQ(refused, 1);
  ASSERT_EQ(Logging_TuneChannel("unstarted", &scope.head), 0u);
  Logging_LogBuffer("unstarted", 5, "written", 7);
  ASSERT_EQ(manager.RemoveChannel("unstarted"), 0u);
  EXPECT_NE(logging_testing::ReadAll(folder / "unstarted.0.log").find("written\n"), std::string::npos);
}

// The first, the second, ... allocation of queueing a rotated file fails (its names, the compressor thread).
// The wait for compression ends each time, and the file holds its lines, compressed or as it was.
TEST(AllocationFailures, AFailedCompressionQueueLeavesNoWaitWaiting) {
  logging_testing::TempFolder folder;
  const std::string lines = "rotated line one\nrotated line two\n";
  int failing = 1;
  for (; failing < 50; ++failing) {
    const std::string file = folder / ("r" + std::to_string(failing) + ".1.log.gz");
    std::ofstream(file, std::ios::binary) << lines;
    t_failing = failing;
    try {
      Logging::QueueCompression(file, file + ".tmp");
    } catch (const std::bad_alloc&) {
    }
    const bool failed = t_failing == 0;
    t_failing = 0;
    logging_testing::OnSecondThread([] { Logging::WaitForCompression(); }, std::chrono::seconds(30),
                                    "the wait for compression never ends");
    gzFile in = gzopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr) << failing;
    char text[256] = {};
    const int got = gzread(in, text, sizeof text);
    gzclose(in);
    EXPECT_EQ(std::string(text, got > 0 ? got : 0), lines) << failing;
    EXPECT_FALSE(logging_testing::Exists(file + ".tmp")) << failing;
    if (!failed) break;
  }
  EXPECT_GT(failing, 2) << "queueing allocates less than expected";
}

}  // namespace
