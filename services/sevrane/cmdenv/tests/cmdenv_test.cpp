/*
 * Checks word splitting by itself, then whole argument files written to a temporary directory and
 * parsed from there. The write helper replaces the same file for each case, so no case sees the
 * lines of an earlier one.
 */
#include "sevrane/cmdenv/cmdenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sevrane::cmdenv {
namespace {

TEST(ArgumentFile, Words) {
  const struct {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"--mode upgrade", {"--mode", "upgrade"}},
      {R"(-c 'a b' "x\"y" a\ b # comment)", {"-c", "a b", "x\"y", "a b"}},
      {"a#b ''", {"a#b", ""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitWords(c.line).value(), c.words) << c.line;
  EXPECT_EQ(SplitWords("'open").error().Message(), "EOF found when expecting closing quote");
  EXPECT_EQ(SplitWords("end\\").error().Message(), "EOF found after escape character");
}

TEST(ArgumentFile, Lines) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // literal.
  char pattern[] = "/tmp/cmdenv-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const auto write = [&](const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the parser opens it.
    std::ofstream(dir + "/keshlin.pth") << text;
    return ParseCommandLineEnvironmentFile(dir + "/keshlin.pth", dir);
  };
  // The fifth line begins with "#!" but is not the first, so it counts as a comment.
  auto env =
      write("#!--mode upgrade\n# comment\n\n  cfg/keshlin.yml  \n#!not arguments\n/etc/k.yml\n").value();
  ASSERT_TRUE(env);
  EXPECT_EQ(env->Argv, (std::vector<std::string>{"--mode", "upgrade"}));
  EXPECT_EQ(env->Configurations, (std::vector<std::string>{dir + "/cfg/keshlin.yml", "/etc/k.yml"}));
  EXPECT_EQ(write("#!--mode 'up\n").error().Message(),
            "pth: invalid syntax at line 1: EOF found when expecting closing quote");
  EXPECT_EQ(write("a.yml\n{home}/b.yml\n").error().Message(),
            "pth: invalid syntax at line 2: filepath: cannot resolve templates in '{home}/b.yml'");
  // 70000 bytes exceed the limit of 65536, so a.yml is kept and b.yml is not reached.
  const auto cut = write("a.yml\n" + std::string(70000, 'x') + "\nb.yml\n").value();
  EXPECT_EQ(cut->Configurations, (std::vector<std::string>{dir + "/a.yml"}));
  EXPECT_FALSE(ParseCommandLineEnvironmentFile(dir + "/none.pth", dir).value());
  EXPECT_FALSE(ParseCommandLineEnvironment().value());  // the test program ships none
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sevrane::cmdenv
