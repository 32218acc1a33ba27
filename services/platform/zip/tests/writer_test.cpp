// Archives written by the streaming writer, read back by independent readers: unzip -t, zipinfo and
// python3's zipfile, in the plain and in the ZIP64 form.
#include "platform/zip/writer.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace platform::zip {
namespace {

struct Run {
  // Stays -1 when popen itself fails, so a shell that did not start cannot pass for a tool that
  // exited with 0.
  int code = -1;
  std::string out;
};

// Reads the output to its end before pclose, so the child cannot block on a full pipe while it is
// waited for. Error text joins out, where a failing assertion prints it. code is the raw wait
// status, not the exit code: 0 still means a normal exit with 0.
Run Shell(const std::string& cmd) {
  Run r;
  if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    r.code = ::pclose(p);
  }
  return r;
}

// Counts the writes, so that the test sees the archive arrive in pieces.
class countingWriter final : public io::Writer {
 public:
  Result<std::size_t> Write(std::string_view data) override {
    ++writes;
    text.append(data);
    return data.size();
  }
  int writes = 0;
  std::string text;
};

// Takes whole writes while the budget covers them; a larger one is refused entirely, with none of
// its bytes counted.
class failingWriter final : public io::Writer {
 public:
  Result<std::size_t> Write(std::string_view data) override {
    if (budget < data.size()) return Fail(Error::New("broken pipe"));
    budget -= data.size();
    return data.size();
  }
  std::size_t budget = 0;
};

// Pseudo-random bytes from a fixed seed, the same in every run. The unsigned product wraps, and
// bits 16 to 23 are used because the low bits of such a generator repeat in short cycles. Deflate
// can hardly shorten them, so 300000 bytes fill the writer's 32 KiB buffer several times.
std::string Noise(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

class ZipWriterTest : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side from overwriting each other's
    // archive.
    path_ = std::filesystem::temp_directory_path() / ("zip-writer-" + std::to_string(::getpid()) + ".zip");
  }
  void TearDown() override { std::filesystem::remove(path_); }
  void Save(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }

  std::filesystem::path path_;
};

TEST_P(ZipWriterTest, ReadersAcceptTheArchive) {
  // An empty entry, a long run, incompressible data and a non-ASCII name. With a limit of 64 the
  // last entry, 10 bytes long, is below it in size but starts beyond it: its directory record
  // takes the ZIP64 form while its data descriptor keeps 32-bit sizes.
  const std::map<std::string, std::string> files = {
      {"empty.log", ""},
      {"ovmera.log", std::string(100000, 'a') + "\nlast line"},
      {"units/a/noise.bin", Noise(300000)},
      {"units/b/n\xc3\xa4me.log", "utf-8 name"},
  };
  countingWriter out;
  {
    Writer zip(out, {.zip64Limit = GetParam()});
    for (const auto& [name, content] : files) {
      ASSERT_TRUE(zip.Create(name));
      // In uneven chunks, as a file copy gives them.
      for (std::size_t at = 0; at < content.size(); at += 4093)
        ASSERT_TRUE(zip.Write(content.substr(at, 4093)));
    }
    ASSERT_TRUE(zip.Close());
    EXPECT_FALSE(zip.Write("late"));
  }
  EXPECT_GT(out.writes, 10);
  Save(out.text);

  const auto tested = Shell("unzip -t " + path_.string());
  EXPECT_EQ(tested.code, 0) << tested.out;
  EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;

  const auto info = Shell("zipinfo " + path_.string());
  EXPECT_EQ(info.code, 0) << info.out;
  EXPECT_NE(info.out.find("defN"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("units/a/noise.bin"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("4 files"), std::string::npos) << info.out;

  // The script stands in single quotes for the shell, so it uses double quotes only. json.dumps
  // escapes the non-ASCII name and parse restores it as UTF-8, so the lookup by name below depends
  // on python having read the name as UTF-8.
  const auto py = Shell(
      "python3 -c '"
      "import json, sys, zipfile, hashlib\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(json.dumps({i.filename: [hashlib.sha256(z.read(i)).hexdigest(), list(i.date_time), "
      "i.compress_type, i.file_size] for i in z.infolist()}))' " +
      path_.string());
  ASSERT_EQ(py.code, 0) << py.out;
  const auto read = nlohmann::json::parse(py.out);
  ASSERT_EQ(read.size(), files.size()) << py.out;
  for (const auto& [name, content] : files) {
    const auto& entry = read[name];
    EXPECT_EQ(entry[1], nlohmann::json({1980, 0, 0, 0, 0, 0})) << name;  // no time: zero fields
    EXPECT_EQ(entry[2], 8) << name;
    EXPECT_EQ(entry[3], content.size()) << name;
  }
  // The contents, compared through python's own digest of what it inflated.
  for (const auto& [name, content] : files) {
    std::ofstream(path_.string() + ".part", std::ios::binary) << content;
    const auto digest = Shell("sha256sum " + path_.string() + ".part");
    EXPECT_EQ(digest.out.substr(0, 64), read[name][0].get<std::string>()) << name;
  }
  std::filesystem::remove(path_.string() + ".part");
}

// The contents stay far below 4 GiB, so the first value gives the 32-bit form; 64 forces the other
// one without huge files.
INSTANTIATE_TEST_SUITE_P(Forms, ZipWriterTest, ::testing::Values(0xFFFFFFFFu, 64u),
                         [](const auto& info) { return info.param == 64u ? "Zip64" : "Plain"; });

TEST(ZipWriter, AFailedOutputOrAMissingCloseLeavesABrokenArchive) {
  failingWriter out;
  // The local header of "a.log" takes 30 + 5 = 35 bytes, which leaves 65: Create succeeds and the
  // first piece of compressed noise fails inside Write.
  out.budget = 100;
  Writer zip(out);
  ASSERT_TRUE(zip.Create("a.log"));
  auto wrote = zip.Write(Noise(200000));
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().Message(), "broken pipe");
  // The failure sticks: later calls are refused before they reach the output.
  EXPECT_FALSE(zip.Create("b.log"));
  EXPECT_FALSE(zip.Close());

  countingWriter partial;
  {
    // Goes out of scope without Close. The destructor writes nothing, so the bytes end without a
    // central directory.
    Writer unfinished(partial);
    ASSERT_TRUE(unfinished.Create("a.log"));
    ASSERT_TRUE(unfinished.Write("some text"));
  }
  const auto path =
      std::filesystem::temp_directory_path() / ("zip-partial-" + std::to_string(::getpid()) + ".zip");
  std::ofstream(path, std::ios::binary) << partial.text;
  EXPECT_NE(Shell("unzip -t " + path.string()).code, 0);
  std::filesystem::remove(path);

  countingWriter none;
  Writer empty(none);
  EXPECT_FALSE(empty.Write("x"));
  // A Write refused for want of an entry does not mark the writer as failed, so Close still works.
  ASSERT_TRUE(empty.Close());
  EXPECT_EQ(none.text.size(), 22u);  // the end record alone
}

}  // namespace
}  // namespace platform::zip
