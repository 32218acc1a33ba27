#include <windows.h>

#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"
#include "logging/logging_api.h"
#include "logging/log_scope.h"
#include "logging/log_writers.h"
#include "logging/manager.h"
#include "temp_folder.h"
#include "testing/child_run.h"
#include "testing/debug_output.h"

namespace {

using namespace Logging;
using logging_testing::Exists;
using logging_testing::ReadAll;
using logging_testing::TempFolder;

// Every member's text of a gzip file, read by zlib itself.
std::string GzText(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return "(unreadable)";
  std::string text;
  char block[4096];
  int got = 0;
  while ((got = gzread(in, block, sizeof block)) > 0) text.append(block, got);
  gzclose(in);
  return text;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

// A batch as the writer thread hands it over: the lines back to back and their lengths.
struct Batch {
  explicit Batch(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      data += line;
      lengths.push_back(line.size());
    }
  }
  void WriteTo(LogScopeBackend::LogWriter& writer) { writer.Write(data.data(), data.size(), lengths); }
  std::string data;
  std::vector<std::uint64_t> lengths;
};

LogScopeConfig SetConfig(const std::string& prefix, std::uint32_t compress, std::uint32_t max_size,
                         std::uint32_t max_files) {
  LogScopeConfig config;
  config.prefix = prefix;
  config.compress = compress;
  config.maxSize = max_size;
  config.MaxFiles = max_files;
  config.flags = 0;
  return config;
}

std::string Line(int number, std::size_t length) {
  std::string line = std::to_string(number) + ":";
  line.resize(length - 1, 'x');
  return line + "\n";
}

TEST(LogWriter, NamesOfTheSet) {
  const std::string folder = "C:\\logs\\";
  struct Case {
    std::uint32_t compress;
    std::uint32_t index;
    bool withDirectory;
    const char* expected;
  };
  for (const Case& c : {Case{2, 3, false, "setup.3.log.gz"}, Case{2, 0, false, "setup.0.log"},
                        Case{0, 3, true, "C:\\logs\\setup.3.log"}, Case{1, 0, false, "setup.0.log.gz"},
                        Case{1, 7, true, "C:\\logs\\setup.7.log.gz"}}) {
    const LogScopeConfig config = SetConfig("setup", c.compress, 100, 10);
    if (c.compress == 1) {
      GzWriter writer(folder, config, nullptr);
      EXPECT_EQ(writer.GetFileName(c.index, c.withDirectory), c.expected);
    } else {
      TxtWriter writer(folder, config, nullptr);
      EXPECT_EQ(writer.GetFileName(c.index, c.withDirectory), c.expected);
    }
  }
}

TEST(LogWriter, TakeChunkCutsWholeLines) {
  struct Case {
    std::vector<std::uint64_t> lengths;
    std::uint64_t limit;
    bool oneOver;
    std::uint64_t taken;
    std::size_t left;
  };
  for (const Case& c : {Case{{40, 40, 40}, 50, true, 80, 1}, Case{{40, 40, 40}, 50, false, 40, 2},
                        Case{{40, 40, 40}, 200, false, 120, 0}, Case{{300, 10}, 100, true, 300, 1},
                        Case{{300, 10}, 100, false, 300, 1}, Case{{10, 40}, 50, false, 10, 1},
                        Case{{10, 40, 5}, 50, true, 50, 1}}) {
    std::vector<std::uint64_t> lengths = c.lengths;
    EXPECT_EQ(LogScopeBackend::LogWriter::TakeChunk(lengths, c.limit, c.oneOver), c.taken) << c.limit;
    EXPECT_EQ(lengths.size(), c.left) << c.limit;
  }
}

TEST(LogWriter, CompactsGapsThenRotates) {
  TempFolder folder;
  LogScopeBackend owner(folder.path);
  int rotations = 0;
  owner.rotationUserData = &rotations;
  owner.rotationCallback = [](void* count, int a, int b, int c) { *static_cast<int*>(count) += 1 + a + b + c; };
  const LogScopeConfig config = SetConfig("s", 0, 0xFFFFFFFF, 3);
  TxtWriter writer(folder.directory, config, &owner);
  WriteFileBytes(folder / "s.0.log", "zero");
  WriteFileBytes(folder / "s.2.log", "two");
  writer.CompactNumbers();
  EXPECT_EQ(ReadAll(folder / "s.1.log"), "two");
  EXPECT_FALSE(Exists(folder / "s.2.log"));
  WriteFileBytes(folder / "s.2.log", "old two");
  writer.Rotate();
  EXPECT_FALSE(Exists(folder / "s.0.log"));
  EXPECT_EQ(ReadAll(folder / "s.1.log"), "zero");
  EXPECT_EQ(ReadAll(folder / "s.2.log"), "two");
  EXPECT_EQ(rotations, 1);

  // One file only: a rotation deletes the current file.
  const LogScopeConfig single = SetConfig("one", 0, 0xFFFFFFFF, 1);
  TxtWriter alone(folder.directory, single, nullptr);
  WriteFileBytes(folder / "one.0.log", "current");
  alone.Rotate();
  EXPECT_FALSE(Exists(folder / "one.0.log"));
  EXPECT_FALSE(Exists(folder / "one.1.log"));
}

TEST(TxtWriter, FilesEndAtMostOneLineOverMaxSize) {
  TempFolder folder;
  const LogScopeConfig config = SetConfig("t", 0, 200, 5);
  WriteFileBytes(folder / "t.0.log", std::string(150, 'o'));
  TxtWriter writer(folder.directory, config, nullptr);
  ASSERT_EQ(writer.Open(), 0u);
  // 50 bytes left: two lines go in (one over), the file rotates, the third begins the new file.
  Batch({Line(1, 40), Line(2, 40), Line(3, 40)}).WriteTo(writer);
  EXPECT_EQ(ReadAll(folder / "t.1.log"), std::string(150, 'o') + Line(1, 40) + Line(2, 40));
  EXPECT_EQ(ReadAll(folder / "t.0.log"), Line(3, 40));
  EXPECT_EQ(writer.CurrentSize(), 40);

  // A line longer than maxSize fills a file of its own.
  Batch({Line(4, 160), Line(5, 300), Line(6, 40)}).WriteTo(writer);
  EXPECT_EQ(ReadAll(folder / "t.2.log"), Line(3, 40) + Line(4, 160));
  EXPECT_EQ(ReadAll(folder / "t.1.log"), Line(5, 300));
  EXPECT_EQ(ReadAll(folder / "t.0.log"), Line(6, 40));

  std::string text;
  EXPECT_EQ(writer.ReadLog(0, text, 1), 0u);
  EXPECT_EQ(text, Line(5, 300));
  EXPECT_EQ(writer.ReadLog(0, text, 4), LOGGING_RC_NO_ACCESS);
}

TEST(TxtWriter, RotatedFilesCompressedInTheBackground) {
  TempFolder folder;
  const LogScopeConfig config = SetConfig("c", 2, 100, 4);
  TxtWriter writer(folder.directory, config, nullptr);
  ASSERT_EQ(writer.Open(), 0u);
  Batch({Line(1, 60), Line(2, 60), Line(3, 60), Line(4, 60), Line(5, 10)}).WriteTo(writer);
  WaitForCompression();
  EXPECT_EQ(GzText(folder / "c.2.log.gz"), Line(1, 60) + Line(2, 60));
  EXPECT_EQ(GzText(folder / "c.1.log.gz"), Line(3, 60) + Line(4, 60));
  EXPECT_EQ(ReadAll(folder / "c.1.log.gz").substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(ReadAll(folder / "c.0.log"), Line(5, 10));
  EXPECT_FALSE(Exists(folder / "c.1.log.gz.tmp"));
  EXPECT_FALSE(Exists(folder / "c.2.log.gz.tmp"));

  // The compressed copy cannot be made: the rotated file stays as it was.
  ASSERT_TRUE(CreateDirectoryA((folder / "c.1.log.gz.tmp").c_str(), nullptr));
  Batch({Line(6, 60), Line(7, 60)}).WriteTo(writer);
  WaitForCompression();
  EXPECT_EQ(ReadAll(folder / "c.1.log.gz"), Line(5, 10) + Line(6, 60) + Line(7, 60));
  EXPECT_EQ(GzText(folder / "c.2.log.gz"), Line(3, 60) + Line(4, 60));
}

TEST(GzWriter, NewFileAndFlushes) {
  TempFolder folder;
  const LogScopeConfig config = SetConfig("g", 1, 0xFFFFFFFF, 3);
  GzWriter writer(folder.directory, config, nullptr);
  ASSERT_EQ(writer.Open(), 0u);
  ASSERT_TRUE(Exists(folder / "g.0.log.gz"));
  EXPECT_TRUE(writer.HasOpenMember());
  EXPECT_EQ(writer.ChunkStart(), 0);
  // An empty member is kept open and nothing is written.
  writer.Flush();
  EXPECT_TRUE(writer.HasOpenMember());
  EXPECT_EQ(writer.ChunkStart(), 0);
  EXPECT_EQ(ReadAll(folder / "g.0.log.gz").size(), 0u);

  Batch({Line(1, 30), Line(2, 30)}).WriteTo(writer);
  writer.Flush();
  const std::string first = ReadAll(folder / "g.0.log.gz");
  EXPECT_EQ(writer.ChunkStart(), static_cast<std::int64_t>(first.size()));
  EXPECT_EQ(GzText(folder / "g.0.log.gz"), Line(1, 30) + Line(2, 30));
  writer.Flush();
  EXPECT_EQ(ReadAll(folder / "g.0.log.gz"), first);

  // More than a member's limit: whole lines, members in order, all read back.
  std::vector<std::string> lines;
  std::string expected = Line(1, 30) + Line(2, 30);
  for (int i = 0; i < 3000; ++i) {
    lines.push_back(Line(i, 50));
    expected += lines.back();
  }
  Batch(lines).WriteTo(writer);
  EXPECT_GT(writer.ChunkStart(), static_cast<std::int64_t>(first.size()));
  writer.Flush();
  EXPECT_EQ(GzText(folder / "g.0.log.gz"), expected);
  std::string text;
  EXPECT_EQ(writer.ReadLog(2, text, 0), 0u);
  EXPECT_EQ(text, Line(2998, 50) + Line(2999, 50));
  EXPECT_EQ(writer.ReadLog(0, text, 0), 0u);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(writer.ReadLog(0, text, 2), LOGGING_RC_NO_ACCESS);
}

TEST(GzWriter, RotatesBySizeAtTheEndOfAMember) {
  TempFolder folder;
  const LogScopeConfig config = SetConfig("z", 1, 10, 3);
  GzWriter writer(folder.directory, config, nullptr);
  ASSERT_EQ(writer.Open(), 0u);
  Batch({Line(1, 30)}).WriteTo(writer);
  writer.Flush();
  EXPECT_EQ(GzText(folder / "z.1.log.gz"), Line(1, 30));
  EXPECT_EQ(ReadAll(folder / "z.0.log.gz").size(), 0u);
  Batch({Line(2, 30)}).WriteTo(writer);
  writer.Flush();
  EXPECT_EQ(GzText(folder / "z.2.log.gz"), Line(1, 30));
  EXPECT_EQ(GzText(folder / "z.1.log.gz"), Line(2, 30));
}

// A file last written two days ago.
void MakeOld(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
  time.QuadPart -= 2ULL * 24 * 3600 * 10000000;
  const FILETIME old{time.LowPart, time.HighPart};
  SetFileTime(file, nullptr, nullptr, &old);
  CloseHandle(file);
}

TEST(LogWriters, OneDayPerFile) {
  TempFolder folder;
  LogScopeConfig config = SetConfig("t", 0, 0xFFFFFFFF, 3);
  config.oneday = true;
  WriteFileBytes(folder / "t.0.log", "yesterday\n");
  MakeOld(folder / "t.0.log");
  {
    TxtWriter writer(folder.directory, config, nullptr);
    ASSERT_EQ(writer.Open(), 0u);
    Batch({"today\n"}).WriteTo(writer);
    Batch({"again\n"}).WriteTo(writer);
  }
  EXPECT_EQ(ReadAll(folder / "t.1.log"), "yesterday\n");
  EXPECT_EQ(ReadAll(folder / "t.0.log"), "today\nagain\n");

  config.compress = 1;
  {
    GzWriter writer(folder.directory, config, nullptr);
    ASSERT_EQ(writer.Open(), 0u);
    Batch({"yesterday\n"}).WriteTo(writer);
  }
  MakeOld(folder / "t.0.log.gz");
  {
    GzWriter writer(folder.directory, config, nullptr);
    ASSERT_EQ(writer.Open(), 0u);
    Batch({"today\n"}).WriteTo(writer);
    writer.Flush();
    Batch({"again\n"}).WriteTo(writer);
  }
  EXPECT_EQ(GzText(folder / "t.1.log.gz"), "yesterday\n");
  EXPECT_EQ(GzText(folder / "t.0.log.gz"), "today\nagain\n");
}

// ---- Back end

LogScopeConfig ChannelConfigOf(const std::string& folder, std::uint32_t compress) {
  LogScopeConfig config;
  config.folder = folder;
  config.compress = compress;
  config.flags = 0;
  return config;
}

void Put(Backend& backend, const std::string& text, std::int32_t level = INFORMATION) {
  LogRecord record;
  record.level = level;
  record.readyText = text.c_str();
  record.readyLength = text.size();
  backend.Lock();
  backend.Write(record);
  backend.Unlock();
}

std::string Property(Backend& backend, const char* name, std::uint32_t* code = nullptr) {
  std::string text;
  const std::uint32_t result = backend.GetProperty(name, text);
  if (code != nullptr) *code = result;
  return text;
}

TEST(LogScopeBackend, OpenRefusesAndDisabledChannels) {
  TempFolder folder;
  struct Case {
    std::uint32_t maxFiles;
    std::uint32_t maxSize;
    bool enabled;
    std::uint32_t code;
  };
  for (const Case& c : {Case{0, 100, true, 2}, Case{10, 0, true, 2}, Case{10, 100, false, 0}}) {
    LogScopeBackend backend(folder.path);
    LogScopeConfig config = ChannelConfigOf(folder.path, 1);
    config.MaxFiles = c.maxFiles;
    config.maxSize = c.maxSize;
    config.enabled = c.enabled;
    EXPECT_EQ(backend.SetConfig("refused", config), c.code) << c.maxFiles << " " << c.maxSize;
    std::uint32_t code = 0;
    EXPECT_EQ(Property(backend, "currentFile"), "");
    Property(backend, "log-file-0", &code);
    EXPECT_EQ(code, kNoWriter);
    std::string text;
    EXPECT_EQ(backend.ReadLog(0, text, 0), kNoWriter);
    // Without a writer nothing is queued and a critical record does not wait.
    Put(backend, "dropped", CRITICAL_ERROR);
    EXPECT_EQ(backend.QueuedBytes(), 0u);
  }
  EXPECT_FALSE(Exists(folder / "refused.0.log.gz"));
}

TEST(LogScopeBackend, PropertiesAndThePrefixClash) {
  TempFolder folder;
  LogScopeBackend first(folder.path), second(folder.path);
  LogScopeConfig config = ChannelConfigOf(folder.path, 1);
  config.prefix = "same";
  config.MaxFiles = 2;
  ASSERT_EQ(first.SetConfig("one", config), 0u);
  ASSERT_EQ(second.SetConfig("two", config), 0u);
  char generated[32];
  std::snprintf(generated, sizeof generated, "%p", static_cast<void*>(&second));
  EXPECT_EQ(Property(first, "prefix"), "same");
  EXPECT_EQ(Property(second, "prefix"), generated);
  EXPECT_EQ(Property(first, "currentFile"), folder / "same.0.log.gz");
  EXPECT_EQ(Property(second, "log-file-3"), folder.path + "\\" + generated + ".3.log.gz");
  EXPECT_EQ(Property(first, "homeDir"), folder.path + "\\");
  EXPECT_EQ(Property(first, "number-of-logs"), "2");
  EXPECT_EQ(Property(first, "compress"), "1");
  EXPECT_EQ(SetBackendProperty(first, "compress", "0"), LOGGING_RC_READ_ONLY);
  EXPECT_EQ(SetBackendProperty(first, "maxSize", "4096"), 0u);
  EXPECT_EQ(Property(first, "maxSize"), "4096");
  EXPECT_EQ(SetBackendProperty(first, "number-of-logs", "5"), 0u);
  EXPECT_EQ(Property(first, "maxFiles"), "5");
  for (const char* limit : {"maxSize", "maxFiles", "number-of-logs"})
    EXPECT_EQ(SetBackendProperty(first, limit, "0"), LOGGING_RC_INVALID_PARAM) << limit;
  EXPECT_EQ(Property(first, "maxSize"), "4096");
  first.Close();
  second.Close();
}

TEST(LogScopeBackend, CriticalRecordIsInAClosedMemberOnReturn) {
  TempFolder folder;
  LoggingManager manager;
  manager.SetLogFolder(folder.path);
  LogScopeConfig config = ChannelConfigOf("", 1);
  ASSERT_EQ(manager.TuneChannel("crit", config), 0u);
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    expected += Line(i, 40);
    manager.DispatchBuffer("crit", INFORMATION, expected.data() + expected.size() - 40, 39);
  }
  manager.DispatchBuffer("crit", CRITICAL_ERROR, "critical", 8);
  expected += "critical\n";
  // zlib reads only closed members to their end without an error.
  EXPECT_EQ(GzText(folder / "crit.0.log.gz"), expected);
  std::uint32_t reads = 0;
  std::string text;
  EXPECT_EQ(manager.GetProperty("crit", "currentFile", text), 0u);
  EXPECT_EQ(text, folder / "crit.0.log.gz");
  EXPECT_EQ(manager.GetDWordProperty("crit", "maxBuffer", reads), 0u);
  EXPECT_GE(reads, 40u);
  manager.RemoveAllChannels();
}

TEST(LogScopeBackend, RecordsWithoutWriterAreDroppedAndIdleChannelsUntouched) {
  TempFolder folder;
  for (std::uint32_t compress : {0u, 1u}) {
    LogScopeBackend backend(folder.path);
    const LogScopeConfig config = ChannelConfigOf(folder.path, compress);
    ASSERT_EQ(backend.SetConfig("idle", config), 0u);
    const std::string file = Property(backend, "currentFile");
    Put(backend, "kept", CRITICAL_ERROR);
    const std::string flushed = ReadAll(file);
    // No traffic: the writer thread passes without writing or closing members.
    Sleep(400);
    EXPECT_EQ(ReadAll(file), flushed);
    backend.Close();
    Put(backend, "while closed");
    EXPECT_EQ(backend.QueuedBytes(), 0u);
    ASSERT_EQ(backend.SetConfig("idle", config), 0u);
    Put(backend, "reopened", CRITICAL_ERROR);
    backend.Close();
    EXPECT_EQ(compress == 1 ? GzText(file) : ReadAll(file), "kept\nreopened\n") << compress;
    std::string text;
    EXPECT_EQ(backend.ReadLog(1, text, 0), kNoWriter);
    ASSERT_EQ(backend.SetConfig("idle", config), 0u);
    EXPECT_EQ(backend.ReadLog(1, text, 0), 0u);
    EXPECT_EQ(text, compress == 1 ? "reopened\n" : "kept\nreopened\n");  // the text file gives one line more
    EXPECT_EQ(Property(backend, "readLog"), "1");
    EXPECT_EQ(Property(backend, "queued"), "0");
  }
}

TEST(LogScopeBackend, DebugLinesOfTheCheckOnlyWithTheDebugFlag) {
  TempFolder folder;
  for (bool debug : {false, true}) {
    const std::string name = debug ? "debug" : "plain";
    LogScopeBackend backend(folder.path);
    LogScopeConfig config = ChannelConfigOf(folder.path, 1);
    ASSERT_EQ(backend.SetConfig(name.c_str(), config), 0u);
    Put(backend, "first", CRITICAL_ERROR);
    backend.Close();
    if (debug) config.flags = OF_DEBUG;
    ASSERT_EQ(backend.SetConfig(name.c_str(), config), 0u);
    Put(backend, "second", CRITICAL_ERROR);
    backend.Close();
    const std::string text = GzText(folder / (name + ".0.log.gz"));
    EXPECT_EQ(text.find("@@ drop empty chunk\n") != std::string::npos, debug) << text;
    EXPECT_EQ(text.find("@@ chunk is valid\n") != std::string::npos, debug) << text;
    EXPECT_EQ(text.substr(0, 6), "first\n");
    EXPECT_EQ(text.substr(text.size() - 7), "second\n");
  }
}

// A text channel of files of 200 bytes at most.
LogScopeConfig SmallTextSet(const std::string& folder, std::uint32_t max_files) {
  LogScopeConfig config = ChannelConfigOf(folder, 0);
  config.maxSize = 200;
  config.MaxFiles = max_files;
  return config;
}

// The files of such a set, oldest first, back to back.
std::string SetText(const TempFolder& folder, const std::string& prefix, std::uint32_t max_files) {
  std::string set;
  for (int index = static_cast<int>(max_files) - 1; index >= 0; --index) {
    const std::string file = folder / (prefix + "." + std::to_string(index) + ".log");
    if (Exists(file)) set += ReadAll(file);
  }
  return set;
}

// A throw on the writer thread (here the rotation callback, on the first rotation, after the file took its
// lines) is reported there; the lines of the batch not yet written go back ahead of the newer ones, so the
// set holds every line once and in order; the thread goes on writing the channel, and its close still ends.
TEST(LogScopeBackend, AThrowOnTheWriterThreadLosesAndReordersNothing) {
  TempFolder folder;
  LogScopeBackend backend(folder.path);
  const LogScopeConfig config = SmallTextSet(folder.path, 6);
  static int rotations = 0;
  rotations = 0;
  backend.rotationCallback = [](void*, int, int, int) {
    if (rotations++ == 0) throw std::runtime_error("rotation refused");
  };
  ASSERT_EQ(backend.SetConfig("thrown", config), 0u);
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    expected += Line(i, 40);
    Put(backend, Line(i, 40).substr(0, 39));
  }
  Put(backend, "flushed", CRITICAL_ERROR);
  Put(backend, "after", CRITICAL_ERROR);
  expected += "flushed\nafter\n";
  EXPECT_GE(rotations, 2);
  backend.Close();
  EXPECT_EQ(SetText(folder, "thrown", 6), expected);
}

// A close whose last passes all fail (every rotation refused) drops what they left, and says how much: the
// files and the dropped bytes together make every byte logged.
TEST(LogScopeBackend, ACloseThatDropsLinesSaysHowManyBytes) {
  TempFolder folder;
  LogScopeBackend backend(folder.path);
  const LogScopeConfig config = SmallTextSet(folder.path, 100);  // none drops off the end of the set
  backend.rotationCallback = [](void*, int, int, int) { throw std::runtime_error("rotation refused"); };
  ASSERT_EQ(backend.SetConfig("dropping", config), 0u);
  constexpr int kLines = 200;
  for (int i = 0; i < kLines; ++i) Put(backend, Line(i, 40).substr(0, 39));
  native_testing::DebugOutputMonitor monitor;
  monitor.Drain();
  backend.Close();
  std::string output;
  for (const std::string& part : monitor.Drain()) output += part;
  const std::string said = "LogScopeBackend(dropping): ";
  const std::size_t at = output.find(said);
  ASSERT_NE(at, std::string::npos) << output;
  const std::size_t lost = std::strtoul(output.c_str() + at + said.size(), nullptr, 10);
  EXPECT_EQ(output.compare(output.find(' ', at + said.size()), 20, " bytes of lines lost"), 0) << output;
  EXPECT_GT(lost, 0u);
  EXPECT_EQ(SetText(folder, "dropping", 100).size() + lost, kLines * 40u);
}

// ---- At the process's end

// The writer thread held in the rotation of a channel it serves, then holding the runtime's heap as an
// allocation would, until it is ended.
struct PauseInRotation {
  static void Callback(void*, int, int, int) {
    thread = GetCurrentThreadId();
    SetEvent(reached);
    WaitForSingleObject(go, INFINITE);
    HeapLock(reinterpret_cast<HANDLE>(_get_heap_handle()));
    SetEvent(held);
    Sleep(INFINITE);
  }
  static inline HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static inline HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static inline HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  static inline DWORD thread = 0;
};

constexpr DWORD kEndedWithProcess = 77;
// The served text channel's lines, a third over its 200 bytes.
const std::string kServedLine = std::string(149, 's') + "\n";

void EndThread(DWORD id) {
  const HANDLE thread = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, id);
  TerminateThread(thread, 1);
  WaitForSingleObject(thread, 10000);
}

// As the system ends a process: the other threads stopped where they are, the served channel's writer in its
// rotation with the heap held, then the library's teardown on the ending thread. An idle gzip channel with an
// open member, an idle text channel and one with rotated files compressed are listed before the served one:
// a gzip channel whose rotation removed its only file ("gzip-one"), or a text channel whose new file 0 cannot
// be made ("text-blocked").
TEST(ProcessEndChild, EveryChannelFinished) {
  const char* mode = std::getenv("LOGGING_SCOPE_END_CHILD");
  if (mode == nullptr) GTEST_SKIP() << "runs as a child only";
  const std::string folder = std::getenv("LOGGING_SCOPE_END_FOLDER");
  const bool text_served = std::strcmp(mode, "text-blocked") == 0;
  LoggingManager::Instance();  // made before the heap is held
  std::vector<LogScopeBackend*> idle;
  for (const auto& [name, compress] : {std::pair{"a", 1u}, std::pair{"b", 0u}, std::pair{"c", 2u}}) {
    idle.push_back(new LogScopeBackend(folder));  // left to the process, as the library leaves them
    ASSERT_EQ(idle.back()->SetConfig(name, ChannelConfigOf(folder, compress)), 0u);
  }
  auto* served = new LogScopeBackend(folder);
  LogScopeConfig config = text_served ? SmallTextSet(folder, 3) : ChannelConfigOf(folder, 1);
  if (!text_served) {
    config.maxSize = 10;
    config.MaxFiles = 1;
  }
  served->rotationCallback = &PauseInRotation::Callback;
  ASSERT_EQ(served->SetConfig("s", config), 0u);
  for (LogScopeBackend* backend : idle) Put(*backend, "early " + backend->ChannelName());
  Sleep(500);  // written by the thread's timed passes, the gzip member still open
  static LogScopeBackend* s_served = served;
  static bool s_text = text_served;
  const HANDLE traffic = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        if (s_text) {
          Put(*s_served, kServedLine.substr(0, 149));
          Put(*s_served, kServedLine.substr(0, 149));
          Put(*s_served, kServedLine.substr(0, 149), CRITICAL_ERROR);
        } else {
          Put(*s_served, "rotated away", CRITICAL_ERROR);
        }
        return 0;
      },
      nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(PauseInRotation::reached, 10000), WAIT_OBJECT_0);
  for (LogScopeBackend* backend : idle) Put(*backend, "late " + backend->ChannelName());
  served->EnqueueText(text_served ? kServedLine.c_str() : "late s\n");  // the traffic thread holds its lock
  if (text_served) {
    ASSERT_TRUE(CreateDirectoryA((folder + "\\s.0.log").c_str(), nullptr));
  }
  SetEvent(PauseInRotation::go);
  ASSERT_EQ(WaitForSingleObject(PauseInRotation::held, 10000), WAIT_OBJECT_0);
  EndThread(PauseInRotation::thread);
  EndThread(GetThreadId(traffic));
  Logging::EndWithProcess();
  TerminateProcess(GetCurrentProcess(), kEndedWithProcess);
}

TEST(LogScopeBackend, EveryChannelIsFinishedAtTheProcessEnd) {
  for (const char* mode : {"gzip-one", "text-blocked"}) {
    TempFolder folder;
    const native_testing::ChildOutput child = native_testing::RunSelf(
        "ProcessEndChild.EveryChannelFinished",
        {std::string("LOGGING_SCOPE_END_CHILD=") + mode, "LOGGING_SCOPE_END_FOLDER=" + folder.path}, 30000);
    EXPECT_EQ(child.status, kEndedWithProcess) << mode << "\n" << child.out << child.err;
    if (child.status != kEndedWithProcess) continue;
    EXPECT_EQ(GzText(folder / "a.0.log.gz"), "early a\nlate a\n") << mode;
    EXPECT_EQ(ReadAll(folder / "b.0.log"), "early b\nlate b\n") << mode;
    EXPECT_EQ(ReadAll(folder / "c.0.log"), "early c\nlate c\n") << mode;
    if (std::strcmp(mode, "gzip-one") == 0) {
      // The rotation took the only file with its line; the lines after it make file 0 again.
      EXPECT_EQ(GzText(folder / "s.0.log.gz"), "late s\n");
      EXPECT_FALSE(Exists(folder / "s.1.log.gz"));
      EXPECT_EQ(child.err.find("bytes of lines lost"), std::string::npos) << child.err;
      continue;
    }
    // Two lines made file 1; the third and the late one are named in the loss line.
    EXPECT_EQ(ReadAll(folder / "s.1.log"), kServedLine + kServedLine);
    EXPECT_NE(child.err.find("LogScopeBackend(s): 300 bytes of lines lost\n"), std::string::npos) << child.err;
  }
}

}  // namespace
