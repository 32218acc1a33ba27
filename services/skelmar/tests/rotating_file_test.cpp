/*
 * Runs the rotating file writer against real temporary folders and inspects the files it leaves.
 * Most tests write lines of a known size with Line, let the writer go out of scope, and then read
 * the folder with Contents. The checks after that scope rely on rotation, clean-up and compression
 * being finished once the writer is destroyed. Sorting by name puts backups in time order with the
 * current file last, because "app-" sorts before "app.log".
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <zlib.h>

#include "platform/time.h"
#include "skelmar/rotating_file.h"
#include "skelmar/tests/test_util.h"

namespace skelmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TempDir;

// The files of dir by name (".gz" files decompressed), sorted by name.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  // A directory is listed in no fixed order, so the map does the sorting. Keys keep the ".gz"
  // ending, which lets tests see whether a backup was compressed.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".gz")) {
      gzFile gz = gzopen(entry.path().c_str(), "rb");
      EXPECT_NE(gz, nullptr) << name;
      std::string data;
      char buf[4096];
      // gzread gives 0 at the end and a negative number on an error, and both end the loop. The
      // result of gzclose then tells whether the stream was cut short.
      for (int n; (n = gzread(gz, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
      EXPECT_EQ(gzclose(gz), Z_OK) << name;
      out[name] = data;
    } else {
      out[name] = ReadFile(entry.path());
    }
  }
  return out;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& [name, data] : Contents(dir)) names.push_back(name);
  return names;
}

// The newline counts towards n, so Line('a', 10) is nine letters and a newline, ten bytes in the
// file. n must be at least 1, or n - 1 would wrap around.
std::string Line(char c, std::size_t n) {
  return std::string(n - 1, c) + "\n";
}

// A rotated name's time stamp for t, as the writer would write it.
std::string StampOf(platform::Time t, platform::Zone zone) {
  // The first 23 characters run up to the milliseconds and leave out the zone, as in
  // 2026-01-02T03:04:05.123. With the colons replaced, this is 2026-01-02T03-04-05.123, a fixed
  // width that sorts by time.
  std::string s = platform::FormatRFC3339(t, 3, false, zone).substr(0, 23);
  std::replace(s.begin(), s.end(), ':', '-');
  return s;
}

// The two folders above the file don't exist yet, so the first write has to create them. A second
// writer on the same path must add to the file and not truncate it.
TEST(RotatingFile, CreatesFoldersAndAppends) {
  TempDir dir;
  const fs::path file = dir.path() / "a" / "b" / "app.log";
  {
    RotatingFileWriter w({.filename = file});
    ASSERT_TRUE(w.Write("one\n").has_value());
  }
  RotatingFileWriter w({.filename = file});
  auto n = w.Write("two\n");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(ReadFile(file), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the log.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The limit is checked before a write: 50 + 50 = 100 still fits, while 10 more would make 110, so
// the file is moved aside first and the third line starts a new one.
TEST(RotatingFile, RotatesBeforeAWriteWouldPassTheLimit) {
  TempDir dir;
  const fs::path file = dir.path() / "app.log";
  // Taken around the writes, so the stamp in the backup's name must lie between the two. Comparing
  // them as strings works because the stamps have a fixed width.
  const auto before = std::chrono::system_clock::now();
  {
    RotatingFileWriter w({.filename = file, .max_bytes = 100});
    ASSERT_TRUE(w.Write(Line('a', 50)).has_value());
    ASSERT_TRUE(w.Write(Line('b', 50)).has_value());  // exactly at the limit: no rotation
    ASSERT_TRUE(w.Write(Line('c', 10)).has_value());
  }
  const auto after = std::chrono::system_clock::now();
  const auto files = Contents(dir.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("app.log"), Line('c', 10));
  const auto& [rotated, data] = *files.begin();
  EXPECT_EQ(data, Line('a', 50) + Line('b', 50));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(rotated, m, std::regex(R"(app-(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3})\.log)")))
      << rotated;
  // UTC by default.
  EXPECT_GE(m[1].str(), StampOf(before, platform::Zone::kUTC));
  EXPECT_LE(m[1].str(), StampOf(after, platform::Zone::kUTC));
}

// Shows that local_time puts the local hour in a backup's name, and that only the last extension
// is split off: "x.exe-skelmar.log" becomes "x.exe-skelmar-", the stamp and ".log".
TEST(RotatingFile, LocalTimeInRotatedNames) {
  const char* old = std::getenv("TZ");
  // A copy is needed because setenv may invalidate the pointer from getenv. After this, old only
  // tells whether the variable was set at all.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "XXX-5", 1);  // five hours east of UTC, so the two forms differ
  ::tzset();
  TempDir dir;
  const auto now = std::chrono::system_clock::now();
  {
    RotatingFileWriter w({.filename = dir.path() / "x.exe-skelmar.log", .max_bytes = 10, .local_time = true});
    ASSERT_TRUE(w.Write(Line('a', 10)).has_value());
    ASSERT_TRUE(w.Write(Line('b', 10)).has_value());
  }
  const auto names = Names(dir.path());
  ASSERT_EQ(names.size(), 2u);
  // Thirteen characters reach as far as the hour, as in 2026-01-02T08, which is enough to tell
  // local time from UTC five hours away.
  const std::string local_hour = StampOf(now, platform::Zone::kLocal).substr(0, 13);
  EXPECT_TRUE(names[0].starts_with("x.exe-skelmar-" + local_hour)) << names[0] << " vs " << local_hour;
  EXPECT_TRUE(names[0].ends_with(".log"));
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Eleven bytes would not fit even an empty file of ten, so rotating could not help. The write is
// refused whole, and the existing file is neither rotated nor changed.
TEST(RotatingFile, WriteLargerThanTheLimitFails) {
  TempDir dir;
  const fs::path file = dir.path() / "app.log";
  RotatingFileWriter w({.filename = file, .max_bytes = 10});
  ASSERT_TRUE(w.Write("12345\n").has_value());
  auto r = w.Write(Line('x', 11));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "skelmar: write length 11 exceeds maximum file size 10");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"app.log"});
  EXPECT_EQ(ReadFile(file), "12345\n");
}

// Close is not final: the next write opens the file again and appends to what is there.
TEST(RotatingFile, ReopensAfterClose) {
  TempDir dir;
  const fs::path file = dir.path() / "app.log";
  RotatingFileWriter w({.filename = file});
  ASSERT_TRUE(w.Write("before\n").has_value());
  ASSERT_TRUE(w.Close().has_value());
  ASSERT_TRUE(w.Close().has_value()) << "closing a closed file does nothing";
  ASSERT_TRUE(w.Write("after\n").has_value());
  EXPECT_EQ(ReadFile(file), "before\nafter\n");
}

// The second writer must count what it finds on disk: 8 old bytes and 8 new ones pass the limit of
// 10, so the old content becomes a backup before its first write.
TEST(RotatingFile, FullExistingFileIsRotatedOnFirstWrite) {
  TempDir dir;
  const fs::path file = dir.path() / "app.log";
  {
    RotatingFileWriter w({.filename = file});
    ASSERT_TRUE(w.Write(Line('a', 8)).has_value());
  }
  {
    RotatingFileWriter w({.filename = file, .max_bytes = 10});
    ASSERT_TRUE(w.Write(Line('b', 8)).has_value());
  }
  const auto files = Contents(dir.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.begin()->second, Line('a', 8));
  EXPECT_EQ(files.at("app.log"), Line('b', 8));
}

// Each line fills a file, so twelve writes cause eleven rotations, probably several of them within
// one millisecond. Two backups with the same name would lose ten bytes, which the joined text
// would show.
TEST(RotatingFile, QuickRotationsLoseNothing) {
  TempDir dir;
  std::string all;
  {
    RotatingFileWriter w({.filename = dir.path() / "app.log", .max_bytes = 10});
    for (char c = 'a'; c <= 'l'; ++c) {
      ASSERT_TRUE(w.Write(Line(c, 10)).has_value());
      all += Line(c, 10);
    }
  }
  // Rotated names sort by time, which the writer keeps distinct even within one millisecond.
  const auto files = Contents(dir.path());
  ASSERT_EQ(files.size(), 12u);
  std::string joined;
  for (const auto& [name, data] : files) {
    if (name != "app.log") joined += data;
  }
  EXPECT_EQ(joined + files.at("app.log"), all);
}

// Eight threads write while a ninth keeps closing the file. In total 3200 lines of 64 bytes make
// 204800 bytes, enough for fifty files of 4096.
TEST(RotatingFile, ConcurrentWritersKeepWholeLines) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  {
    RotatingFileWriter w({.filename = dir.path() / "app.log", .max_bytes = 4096});
    std::atomic<bool> writing = true;
    // Closes in between reopen the file and lose nothing.
    std::thread closer([&] {
      while (writing) {
        ASSERT_TRUE(w.Close().has_value());
        std::this_thread::yield();
      }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it while the thread runs; the writer is
      // shared by reference.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i)
          ASSERT_TRUE(w.Write(Line(static_cast<char>('a' + t), 64)).has_value());
      });
    }
    for (auto& t : threads) t.join();
    // The closer is stopped after the writers have finished, so closes can happen during the whole
    // run, and it is joined before the writer it uses is destroyed.
    writing = false;
    closer.join();
  }
  std::size_t lines = 0;
  for (const auto& [name, data] : Contents(dir.path())) {
    // Every rotated file is full: each rotation came with the first line past the limit.
    if (name != "app.log") {
      // 4096 is exactly 64 lines of 64 bytes, so a backup of another size would mean a rotation
      // too early or a torn line.
      EXPECT_EQ(data.size(), 4096u) << name;
    }
    std::istringstream in(data);
    // getline drops the newline, which leaves 63 characters, and one repeated letter shows that no
    // other thread's bytes got in between.
    for (std::string line; std::getline(in, line); ++lines) {
      ASSERT_EQ(line.size(), 63u) << name;
      ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << name;
    }
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
}

TEST(RotatingFile, WriteFailureReachesEveryCaller) {
  // A device that takes no byte: each concurrent write fails on its own, none waits for ever.
  RotatingFileWriter w({.filename = "/dev/full"});
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto r = w.Write("line\n");
        // The exact text is compared, so a write that failed for another reason, or one that
        // seemed to succeed, leaves the count short of 400.
        if (!r && r.error().Message() == "write /dev/full: No space left on device") ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 8 * 50);
  EXPECT_TRUE(w.Close().has_value());
}

// Six writes leave the backups a to e and the current file f. The limit of two counts backups
// alone, so d and e stay beside f.
TEST(RotatingFile, KeepsTheNewestBackups) {
  TempDir dir;
  {
    RotatingFileWriter w({.filename = dir.path() / "app.log", .max_bytes = 10, .max_backups = 2});
    for (char c = 'a'; c <= 'f'; ++c) ASSERT_TRUE(w.Write(Line(c, 10)).has_value());
  }
  const auto files = Contents(dir.path());
  std::vector<std::string> kept;
  for (const auto& [name, data] : files) kept.push_back(data);
  EXPECT_EQ(kept, (std::vector<std::string>{Line('d', 10), Line('e', 10), Line('f', 10)}))
      << "two newest backups and the current file";
}

// A backup's age comes from the stamp in its name: the files made here are brand new on disk, yet
// those stamped 240 and 72 hours back must go, compressed or not.
TEST(RotatingFile, RemovesBackupsByAge) {
  TempDir dir;
  const auto now = std::chrono::system_clock::now();
  auto backup = [&](platform::Duration age, const char* suffix) {
    const fs::path p = dir.path() / ("app-" + StampOf(now - age, platform::Zone::kUTC) + ".log" + suffix);
    std::ofstream(p) << "old\n";
    return p.filename().string();
  };
  const std::string ancient = backup(240h, "");
  const std::string ancient_gz = backup(72h, ".gz");
  const std::string recent = backup(1h, "");
  // Names that don't fit the pattern of a backup must survive: another base name, a stamp that
  // can't be read, and an old stamp in front of a different extension.
  for (const char* other : {"other.log", "app-notastamp.log", "app.txt", "app-2020-01-01T00-00-00.000.txt"}) {
    std::ofstream(dir.path() / other) << "keep\n";
  }
  {
    RotatingFileWriter w({.filename = dir.path() / "app.log", .max_bytes = 10, .max_age = 24h});
    ASSERT_TRUE(w.Write(Line('a', 10)).has_value());
    // This write passes the limit, so it adds one fresh backup to the folder before the clean-up
    // is checked.
    ASSERT_TRUE(w.Write(Line('b', 10)).has_value());
  }
  const auto names = Names(dir.path());
  const std::set<std::string> got(names.begin(), names.end());
  EXPECT_FALSE(got.contains(ancient));
  EXPECT_FALSE(got.contains(ancient_gz));
  EXPECT_TRUE(got.contains(recent));
  for (const char* other : {"other.log", "app-notastamp.log", "app.txt", "app-2020-01-01T00-00-00.000.txt"}) {
    EXPECT_TRUE(got.contains(other)) << other;
  }
  EXPECT_EQ(got.size(), 7u) << "the recent backup, the new backup, the current file and the four others";
}

// The limit equals the size of the first write, so that write fits exactly and the second one
// rotates it out. Two files at the end mean that the plain backup is gone once its compressed copy
// exists.
TEST(RotatingFile, CompressesBackupsReadablyByZlib) {
  TempDir dir;
  std::string first;
  for (int i = 0; i < 200; ++i) first += "line " + std::to_string(i) + " of the first file\n";
  {
    RotatingFileWriter w({.filename = dir.path() / "app.log",
                          .max_bytes = static_cast<std::int64_t>(first.size()),
                          .compress = true});
    ASSERT_TRUE(w.Write(first).has_value());
    ASSERT_TRUE(w.Write("second\n").has_value());
  }
  const auto files = Contents(dir.path());
  ASSERT_EQ(files.size(), 2u);
  const auto& [name, data] = *files.begin();
  EXPECT_TRUE(name.ends_with(".log.gz")) << name;
  EXPECT_EQ(data, first);
  EXPECT_EQ(files.at("app.log"), "second\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the compressed file keeps the log file's mode";
}

// A backup counts once, whether or not it has been compressed yet. Of the backups a, b and c only
// c may stay, and it must end up compressed.
TEST(RotatingFile, CompressionCountsTowardsTheBackupLimit) {
  TempDir dir;
  {
    RotatingFileWriter w(
        {.filename = dir.path() / "app.log", .max_bytes = 10, .max_backups = 1, .compress = true});
    for (char c = 'a'; c <= 'd'; ++c) {
      ASSERT_TRUE(w.Write(Line(c, 10)).has_value());
      std::this_thread::sleep_for(5ms);  // lets the background work interleave with rotations
    }
  }
  const auto files = Contents(dir.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files.begin()->first.ends_with(".log.gz")) << files.begin()->first;
  EXPECT_EQ(files.begin()->second, Line('c', 10));
  EXPECT_EQ(files.at("app.log"), Line('d', 10));
}

// The default is looked up while TMPDIR points at the test's folder, and the variable is put back
// before the check. The file is named after the running program, which Linux gives as the target
// of /proc/self/exe.
TEST(RotatingFile, DefaultNameInTheTemporaryFolder) {
  TempDir dir;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  const fs::path got = DefaultLogFilename();
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(got, dir.path() / (fs::read_symlink("/proc/self/exe").filename().string() + "-skelmar.log"));
}

}  // namespace
}  // namespace skelmar
