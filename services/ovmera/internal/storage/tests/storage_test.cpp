#include "ovmera/internal/storage/storage.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/duration.h"
#include "platform/file.h"

namespace ovmera::storage {
namespace {

namespace stdfs = std::filesystem;

struct Unit {
  std::string Name;
  int Restarts = 0;
  bool Managed = false;
  platform::Duration Timeout{};
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;

  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(Field("name", &Unit::Name), Field("restarts", &Unit::Restarts),
                            Field("managed", &Unit::Managed), Field("timeout", &Unit::Timeout),
                            Field("args", &Unit::Args), Field("env", &Unit::Env));
  }
};

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "ovmera-storage-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  std::string Path(const std::string& rel) const { return (dir_ / rel).string(); }
  void Put(const std::string& rel, const std::string& text) const {
    stdfs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << text;
  }
  std::string Read(const std::string& rel) const { return platform::ReadFile(dir_ / rel).value(); }
  // Every name in the folder (temporary files included).
  std::vector<std::string> Names(const std::string& rel) const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_ / rel)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  stdfs::path dir_;
  FileStorage files{false};
};

TEST_F(StorageTest, StoreWritesYamlThatLoadReadsBack) {
  const Unit unit{"morlent", 3, true, std::chrono::seconds(90), {"-v", "true"}, {{"A", "1"}}};
  const std::string path = Path("var/ovmera/morlent.unit");
  ASSERT_TRUE(files.Store(path, unit));

  Unit back;
  ASSERT_TRUE(files.Load(path, back));
  EXPECT_EQ(back.Name, "morlent");
  EXPECT_EQ(back.Restarts, 3);
  EXPECT_TRUE(back.Managed);
  EXPECT_EQ(back.Timeout, std::chrono::seconds(90));
  EXPECT_EQ(back.Args, (std::vector<std::string>{"-v", "true"}));
  EXPECT_EQ(back.Env.at("A"), "1");
  EXPECT_NE(Read("var/ovmera/morlent.unit").find("timeout: 1m30s"), std::string::npos);

  // Files 0600 in folders 0700 that can be entered; nothing left beside the file.
  EXPECT_EQ(stdfs::status(path).permissions(), stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_EQ(stdfs::status(Path("var")).permissions(), stdfs::perms::owner_all);
  EXPECT_EQ(stdfs::status(Path("var/ovmera")).permissions(), stdfs::perms::owner_all);
  EXPECT_EQ(Names("var/ovmera"), std::vector<std::string>{"morlent.unit"});

  ASSERT_TRUE(files.StoreRaw(path, "name: other\n"));
  EXPECT_EQ(Read("var/ovmera/morlent.unit"), "name: other\n");
  EXPECT_EQ(Names("var/ovmera"), std::vector<std::string>{"morlent.unit"});
}

TEST_F(StorageTest, ReadOnlyRefusesWritesAndErasesButRenames) {
  Put("a.yml", "name: a\n");
  FileStorage ro(true);
  EXPECT_TRUE(ro.ReadOnly());
  const std::string a = Path("a.yml");

  auto stored = ro.Store(a, Unit{"b"});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().Message(),
            "file storage store '" + a + "': operation restricted in read only mode");
  EXPECT_TRUE(platform::Is(stored.error(), ErrReadOnly));
  auto raw = ro.StoreRaw(Path("new/b.yml"), "x");
  ASSERT_FALSE(raw);
  EXPECT_TRUE(platform::Is(raw.error(), ErrReadOnly));
  auto erased = ro.Erase(a);
  ASSERT_FALSE(erased);
  EXPECT_EQ(erased.error().Message(),
            "file storage erase '" + a + "': operation restricted in read only mode");
  EXPECT_EQ(Read("a.yml"), "name: a\n");
  EXPECT_FALSE(stdfs::exists(Path("new")));

  ASSERT_TRUE(ro.Rename(a, Path("c.yml")));
  EXPECT_EQ(Read("c.yml"), "name: a\n");
  EXPECT_FALSE(ro.Exists(a));
}

TEST_F(StorageTest, MissingFilesAreNotFailures) {
  const std::string missing = Path("none/x.yml");
  Unit unit{"kept", 7};
  ASSERT_TRUE(files.Load(missing, unit));
  EXPECT_EQ(unit.Name, "kept");
  EXPECT_EQ(unit.Restarts, 7);
  EXPECT_EQ(files.LoadRaw(missing).value(), "");
  EXPECT_TRUE(files.Erase(missing));
  EXPECT_FALSE(files.Exists(missing));

  Put("empty.yml", "");
  ASSERT_TRUE(files.Load(Path("empty.yml"), unit));
  EXPECT_EQ(unit.Name, "kept");
  EXPECT_TRUE(files.Exists(Path("empty.yml")));
  ASSERT_TRUE(files.Erase(Path("empty.yml")));
  EXPECT_FALSE(files.Exists(Path("empty.yml")));

  auto renamed = files.Rename(missing, Path("y.yml"));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().Message().rfind("file storage move: ", 0), 0u) << renamed.error().Message();
  auto stat = files.Stat(missing);
  ASSERT_FALSE(stat);
  EXPECT_EQ(stat.error().Message(), "file storage stat: stat " + missing + ": No such file or directory");
}

TEST_F(StorageTest, DecodeErrorsNameTheFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"bad-syntax.yml", "name: [unclosed\n"},
      {"bad-type.yml", "restarts: many\n"},
      {"bad-duration.yml", "timeout: soon\n"},
  };
  for (const auto& [name, text] : cases) {
    Put(name, text);
    Unit unit;
    auto loaded = files.Load(Path(name), unit);
    ASSERT_FALSE(loaded) << name;
    const std::string prefix = "file storage load '" + Path(name) + "': ";
    EXPECT_EQ(loaded.error().Message().rfind(prefix, 0), 0u) << loaded.error().Message();
    EXPECT_GT(loaded.error().Message().size(), prefix.size());
  }
  // A folder in place of the file is a read failure, not a missing file.
  stdfs::create_directories(Path("dir.yml"));
  auto raw = files.LoadRaw(Path("dir.yml"));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().Message().rfind("file storage load '" + Path("dir.yml") + "': ", 0), 0u);
}

TEST_F(StorageTest, EnumMatchesShellPatternsOverFilesOnly) {
  for (const char* name : {"b.unit", "a.unit", "a.ext.unit", "ab.unit", "c.proc", "x.unit.1700000000.1"}) {
    Put(std::string("units/") + name, "name: " + std::string(name) + "\n");
  }
  stdfs::create_directories(Path("units/folder.unit"));
  const std::string u = Path("units");
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"*.unit", {"a.ext.unit", "a.unit", "ab.unit", "b.unit"}},
      {"?.unit", {"a.unit", "b.unit"}},
      {"[ab].unit", {"a.unit", "b.unit"}},
      {"[!a]*.unit", {"b.unit"}},
      {"*.ext.unit", {"a.ext.unit"}},
      {"c.proc", {"c.proc"}},
      {"*.none", {}},
  };
  for (const auto& [pattern, names] : cases) {
    std::vector<std::string> want;
    for (const auto& n : names) want.push_back(u + "/" + n);
    EXPECT_EQ(files.Enum(u + "/" + pattern).value(), want) << pattern;
  }

  auto missing = files.Enum(Path("nowhere/*.unit"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("file storage enum '" + Path("nowhere") + "': ", 0), 0u)
      << missing.error().Message();
}

TEST_F(StorageTest, LoadManyFillsFreshElementsInNameOrder) {
  Put("u/b.unit", "name: b\nrestarts: 2\n");
  Put("u/a.unit", "name: a\n");
  Put("u/c.proc", "name: c\n");
  std::vector<Unit> units(5, Unit{"stale", 9});
  ASSERT_TRUE(files.LoadMany(Path("u/*.unit"), units));
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].Name, "a");
  EXPECT_EQ(units[0].Restarts, 0);  // a fresh element, not the stale one
  EXPECT_EQ(units[1].Name, "b");
  EXPECT_EQ(units[1].Restarts, 2);

  ASSERT_TRUE(files.LoadMany(Path("u/*.none"), units));
  EXPECT_TRUE(units.empty());

  // The first failure stops the loading; later elements stay empty.
  Put("u/b.unit", "restarts: x\n");
  Put("u/d.unit", "name: d\n");
  auto failed = files.LoadMany(Path("u/*.unit"), units);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message().rfind("file storage load '" + Path("u/b.unit") + "': ", 0), 0u);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].Name, "a");
  EXPECT_EQ(units[2].Name, "");

  auto missing = files.LoadMany(Path("gone/*.unit"), units);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("file storage load many from '" + Path("gone") + "': ", 0), 0u);
  auto no_list = files.LoadMany(Path("u/*.unit"), static_cast<ListTarget*>(nullptr));
  ASSERT_FALSE(no_list);
  EXPECT_EQ(no_list.error().Message(),
            "file storage load many from '" + Path("u") + "': data is not a pointer");
}

TEST_F(StorageTest, StatGivesSizeModeAndTime) {
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
  ASSERT_TRUE(files.StoreRaw(Path("k/shared.prv"), "12345"));
  const FileInfo info = files.Stat(Path("k/shared.prv")).value();
  EXPECT_EQ(info.Name, "shared.prv");
  EXPECT_EQ(info.Size, 5);
  EXPECT_EQ(info.Mode & 0777, 0600u);
  EXPECT_FALSE(info.IsDir);
  EXPECT_GT(info.ModTime, before);
  EXPECT_TRUE(files.Stat(Path("k")).value().IsDir);
}

TEST_F(StorageTest, FailedWritesLeaveNoTemporaryFile) {
  Put("s/a.yml", "old\n");
  // A write that the file size limit cuts short.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto big = files.StoreRaw(Path("s/a.yml"), std::string(64 * 1024, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_FALSE(big);
  EXPECT_EQ(
      big.error().Message().rfind("file storage store '" + Path("s/a.yml") + "': write temporary file: ", 0),
      0u)
      << big.error().Message();
  EXPECT_EQ(Names("s"), std::vector<std::string>{"a.yml"});
  EXPECT_EQ(Read("s/a.yml"), "old\n");

  // A rename that cannot replace what is at the path.
  stdfs::create_directories(Path("s/dir.yml/inside"));
  auto commit = files.StoreRaw(Path("s/dir.yml"), "new\n");
  ASSERT_FALSE(commit);
  EXPECT_EQ(
      commit.error().Message().rfind("file storage store '" + Path("s/dir.yml") + "': commit file: ", 0), 0u)
      << commit.error().Message();
  EXPECT_EQ(Names("s"), (std::vector<std::string>{"a.yml", "dir.yml"}));

  // A folder that cannot be made.
  auto folder = files.StoreRaw(Path("s/a.yml/x.yml"), "new\n");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Message().rfind(
                "file storage store '" + Path("s/a.yml/x.yml") + "': create path to file: ", 0),
            0u)
      << folder.error().Message();
}

TEST_F(StorageTest, ReadersSeeWholeFilesWhileWritersReplaceThem) {
  const std::string path = Path("r/state.yml");
  const std::string contents[] = {std::string(256 * 1024, 'a'), std::string(300 * 1024, 'b')};
  ASSERT_TRUE(files.StoreRaw(path, contents[0]));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // Several writers of one path in the same second: each has its temporary file of its own.
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        if (!files.StoreRaw(path, contents[(i + w) % 2])) ++failures;
      }
    });
  }
  int partial = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string seen = files.LoadRaw(path).value();
    if (seen != contents[0] && seen != contents[1]) ++partial;
  }
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Names("r"), std::vector<std::string>{"state.yml"});
}

}  // namespace
}  // namespace ovmera::storage
