// The configuration files and the environment commands, applied to the process's manager; the library's
// self-trace is caught on "logging-trace".
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/config_sources.h"
#include "logging/manager.h"
#include "logging/names.h"
#include "temp_folder.h"

namespace {

using namespace Logging;

// Runs configuration files, environment commands and the one-time pending step against the
// process-wide LoggingManager, then reads the resulting channels back as config copies. The
// fixture routes the self-trace channel into a Capture, so a test can also check what the parser
// reported. Parsing answers true even for broken or missing files, which makes those traces and
// the channel list the real evidence. The manager and the environment variable outlive a test, so
// the fixture resets the one and the tests clear the other.
const std::string kFixtures = LOGGING_TEST_CONFIG;

// A custom channel's tracer that keeps the texts it is given.
struct Capture {
  // Has to stay the first member: Log gets a pointer to this table and casts it back to the whole
  // Capture.
  _log_tracer table{AddRef, Release, Log, LogEx, LogRecordEntry};
  std::mutex mutex;
  std::vector<std::string> texts;

  // Swapping under the lock hands over the texts and leaves the list empty, so a call returns just
  // what was traced since the previous one.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::string> taken;
    taken.swap(texts);
    return taken;
  }
  static void AddRef(_log_tracer*) {}
  // The fixture owns the Capture, so references aren't counted; answering 1 means a caller never
  // sees the last reference go.
  static std::uint32_t Release(_log_tracer*) { return 1; }
  static void Log(_log_tracer* self, const char*, std::int32_t, std::uint16_t, std::uint16_t, const wchar_t* text) {
    auto& capture = *reinterpret_cast<Capture*>(self);
    std::string narrow;
    // Cutting each character to one byte is enough for the ASCII texts compared here. A null text
    // is kept as an empty string.
    for (; text != nullptr && *text != 0; ++text) narrow += static_cast<char>(*text);
    std::lock_guard<std::mutex> guard(capture.mutex);
    capture.texts.push_back(narrow);
  }
  static void LogEx(_log_tracer* self, const char* channel, std::int32_t level, std::uint16_t module,
                    std::uint16_t code, const wchar_t* text, const void*, std::uint32_t) {
    // The extra fields are dropped, so a record with fields is kept as its text alone.
    Log(self, channel, level, module, code, text);
  }
  static void LogRecordEntry(_log_tracer*, const char*, std::int32_t, const void*) {}
};

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Channels left by an earlier test would otherwise satisfy or spoil the ChannelExists checks.
    manager.RemoveAllChannels();
    manager.SetLogFolder(logs.path);
    CustomConfig trace;
    trace.TracerIf = TracerReference(&capture.table);
    trace.flags = 0;
    // Level 1 is what the command "level main debug" sets further down, so debug traces are caught
    // too.
    trace.level = 1;
    ASSERT_EQ(manager.TuneChannel(kSelfTraceChannel, trace), 0u);
    // Discards whatever the setup itself traced; the exact comparisons in the tests count on an
    // empty start.
    capture.Take();
  }
  void TearDown() override {
    // A test may have moved the default channel, as cases.config does with "props", so it is put
    // back before the channels go.
    manager.SetDefaultChannel("debugger");
    // The self-trace channel points into the capture member, so it must be gone before the fixture
    // is destroyed.
    manager.RemoveAllChannels();
    manager.SetLogFolder("");
  }
  std::unique_ptr<ChannelConfig> Config(const char* name) {
    std::unique_ptr<ChannelConfig> copy;
    // The result isn't looked at: if the manager stores no copy, the pointer stays null. Tests
    // that dereference it directly count on the channel being there.
    manager.GetChannelConfigCopy(name, copy);
    return copy;
  }
  template <typename Kind>
  Kind Typed(const char* name) {
    // A missing channel and one of another kind both end as a null cast. That is reported with the
    // channel's name, and a default Kind is returned so the remaining checks can run without a
    // null pointer.
    std::unique_ptr<ChannelConfig> copy = Config(name);
    Kind* kind = dynamic_cast<Kind*>(copy.get());
    EXPECT_NE(kind, nullptr) << name;
    return kind != nullptr ? *kind : Kind();
  }
  bool Traced(const std::vector<std::string>& texts, const std::string& text) {
    // Compares whole texts, so a trace with anything added before or after doesn't match.
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  LoggingManager& manager = LoggingManager::Instance();
  logging_testing::TempFolder logs;
  Capture capture;
};

TEST_F(ConfigTest, ElementsApplyInDocumentOrder) {
  const std::string path = kFixtures + "/cases.config";
  EXPECT_TRUE(ParseConfigFile(manager, path, kNamedConfigFile));
  // Taken before the checks, so the list holds the traces of this parse alone.
  const std::vector<std::string> traced = capture.Take();

  const FileConfig main = Typed<FileConfig>("main");
  EXPECT_EQ(main.level, 3);
  EXPECT_EQ(main.flags, 0x1000F4u);
  EXPECT_EQ(main.file, "cfg-main.log");
  EXPECT_TRUE(main.append);
  EXPECT_EQ(main.maxSize, 1048576u);
  EXPECT_EQ(Config("upper")->level, 2);
  // A level text that can't be read is traced and doesn't fail the file; the parse above still
  // answered true.
  EXPECT_TRUE(Traced(traced, "GetEventLevel: invalid event level value: WARN"));

  EXPECT_EQ(Config("flagged")->flags, OF_TID | OF_PID | OF_TIMESTAMP);
  EXPECT_EQ(Config("flagged")->level, 1);
  // The unknown flag name is only traced; the channel still ends with exactly the three flags
  // checked above.
  EXPECT_TRUE(Traced(traced, "GetFlags: invalid flag value: bogus"));
  EXPECT_EQ(manager.GetLinks("props"), std::vector<std::string>{"flagged"});

  const FileConfig day = Typed<FileConfig>("oneday");
  EXPECT_TRUE(day.oneday);
  EXPECT_EQ(day.maxSize, 0xFFFFFFFFu);
  // 1048576 is 100000 in hexadecimal. The number reader accepts both a leading 0x and a trailing
  // h, as the rows of NumbersAndBooleans show.
  EXPECT_EQ(Typed<FileConfig>("hex1").maxSize, 1048576u);
  EXPECT_EQ(Typed<FileConfig>("hex2").maxSize, 1048576u);
  EXPECT_EQ(Typed<FileConfig>("negative").maxSize, 1048576u);
  for (const char* ignored : {"gated", "untyped", "outside"}) EXPECT_FALSE(manager.ChannelExists(ignored, true));

  const SharedFileConfig shared = Typed<SharedFileConfig>("shared");
  EXPECT_FALSE(shared.enabled);
  EXPECT_EQ(shared.messagePrefix, "P:");
  EXPECT_EQ(shared.flags, 0x1030F4u | OF_NOSTDERR);
  EXPECT_EQ(shared.maxSize, 33554432u);
  EXPECT_EQ(shared.timeout, 3000u);
  EXPECT_EQ(manager.GetRedirect("shared"), "props");

  std::string value;
  EXPECT_EQ(manager.GetProperty("props", "number", value), 0u);
  // Properties come back as text, so the number is compared with "12" and not 12.
  EXPECT_EQ(value, "12");
  EXPECT_TRUE(Traced(traced, "PropReader: invalid dword property: abc"));
  EXPECT_TRUE(Traced(traced, "PropReader: unsupported property type: float"));
  EXPECT_EQ(manager.GetDefaultChannel(), "props");
  EXPECT_TRUE(Traced(traced, "Processing " + path));
}

TEST_F(ConfigTest, FilesThatDoNotCountChangeNothing) {
  // Snapshot compared at the end, after all three files have been tried.
  const std::vector<std::string> before = manager.ListChannels();
  EXPECT_TRUE(ParseConfigFile(manager, kFixtures + "/broken.config", kNamedConfigFile));
  std::vector<std::string> traced = capture.Take();
  EXPECT_TRUE(Traced(traced, "XML parser error. Line 4, Column 3")) << (traced.empty() ? "" : traced.back());

  EXPECT_TRUE(ParseConfigFile(manager, kFixtures + "/elsewhere.config", kNamedConfigFile));
  traced = capture.Take();
  // Comparing the whole list proves that the file was read without a complaint and that nothing
  // else was traced.
  EXPECT_EQ(traced, std::vector<std::string>{"Processing " + kFixtures + "/elsewhere.config"});

  EXPECT_TRUE(ParseConfigFile(manager, logs / "missing.config", kNamedConfigFile));
  traced = capture.Take();
  ASSERT_EQ(traced.size(), 2u);
  // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(traced[1].rfind("XML parser error.", 0), 0u);
  EXPECT_EQ(manager.ListChannels(), before);
}

TEST_F(ConfigTest, ModesChooseTheFiles) {
  const std::string folder = kFixtures + "/mode1";
  // With no file name given, this mode processes native_logging_api_test.config, which makes
  // "byname", and skips other.config, which would make "other".
  ParseConfigFiles(manager, folder, "", kOwnConfigFile);
  const std::vector<std::string> traced = capture.Take();
  EXPECT_TRUE(Traced(traced, "Parsing configuration files: " + folder + "\\*.config"));
  EXPECT_TRUE(Traced(traced, "Skip " + folder + "\\other.config"));
  EXPECT_TRUE(Traced(traced, "Processing " + folder + "\\native_logging_api_test.config"));
  EXPECT_TRUE(manager.ChannelExists("byname", true));
  EXPECT_FALSE(manager.ChannelExists("other", true));

  // Removed so that finding the channel again proves the next mode made it.
  manager.RemoveChannel("byname");
  ParseConfigFiles(manager, folder, "", kAllConfigFiles);
  EXPECT_TRUE(manager.ChannelExists("byname", true));
  EXPECT_TRUE(manager.ChannelExists("other", true));

  manager.RemoveChannel("byname");
  manager.RemoveChannel("other");
  ParseConfigFiles(manager, folder, "other.config", kNamedConfigFile);
  EXPECT_TRUE(manager.ChannelExists("other", true));
  EXPECT_FALSE(manager.ChannelExists("byname", true));
}

TEST_F(ConfigTest, EnvironmentCommandsRunInOrderAndSkipEmptyPieces) {
  // "level main debug" changes an existing channel, so "main" has to be there first.
  manager.TuneChannel("main", NullConfig());
  // Pieces are split at semicolons. The first sets level 1, the empty one is passed over and the
  // third makes "x". Neither "bogus" nor the incomplete "level main" stops the run or alters the
  // level.
  SetEnvironmentVariableA("LOGGING_POST_INIT_CMD", "level main debug;;tune x null;bogus;level main");
  RunInitCommands(manager, true);
  // The variable belongs to the whole process, so it is cleared at once to keep later tests from
  // running these commands.
  SetEnvironmentVariableA("LOGGING_POST_INIT_CMD", nullptr);
  EXPECT_EQ(Config("main")->level, 1);
  EXPECT_TRUE(manager.ChannelExists("x", true));
  // Unset: nothing runs.
  manager.RemoveChannel("x");
  RunInitCommands(manager, false);
  EXPECT_FALSE(manager.ChannelExists("x", true));
}

TEST_F(ConfigTest, TheFirstRecordRunsThePendingStepOnce) {
  logging_testing::TempFolder folder;
  {
    std::FILE* file = std::fopen((folder / "a.config").c_str(), "w");
    std::fputs("<config><logging><channel type=\"null\" id=\"fromfile\"/></logging></config>", file);
    std::fclose(file);
  }
  SetEnvironmentVariableA("LOGGING_POST_INIT_CMD", "tune post null");
  manager.SetConfigurationStep(RunPendingConfiguration);
  // Only stores the mode and the folder; nothing is parsed until a record arrives.
  manager.SetPendingConfiguration(kAllConfigFiles, folder.path, "");
  _log_tracer* tracer = manager.Tracer();
  // The step writes its own traces to this channel, so a record here must not be what starts it.
  tracer->Log(tracer, kSelfTraceChannel, 2, 0, 0, L"self-trace does not start it");
  EXPECT_FALSE(manager.ChannelExists("fromfile", true));
  // The channel needn't be configured: any name other than the self-trace one will do. The file
  // gives "fromfile", the variable gives "post".
  tracer->Log(tracer, "anything", 2, 0, 0, L"this does");
  EXPECT_TRUE(manager.ChannelExists("fromfile", true));
  EXPECT_TRUE(manager.ChannelExists("post", true));
  manager.RemoveChannel("fromfile");
  manager.RemoveChannel("post");
  // The file and the variable are both still in place, so a second run would bring the two
  // channels back.
  tracer->Log(tracer, "anything", 2, 0, 0, L"and only once");
  SetEnvironmentVariableA("LOGGING_POST_INIT_CMD", nullptr);
  EXPECT_FALSE(manager.ChannelExists("fromfile", true));
  EXPECT_FALSE(manager.ChannelExists("post", true));
}

TEST(ConfigReaders, NumbersAndBooleans) {
  xml_parser::tag element("channel");
  // A number of 7 means the fallback was used. " 20h " is trimmed and gives 2*16+0 = 32;
  // 4294967297 is 2^32+1 and keeps its low 32 bits, 1; 2^64 doesn't fit and falls back. The flags
  // follow the leading decimal digits: "0x1F" starts with 0 and is false, "1x" is true.
  const struct {
    const wchar_t* text;
    std::uint32_t number;
    bool flag;
  } kRows[] = {{L"12", 12, true},           {L"0x1F", 31, false},   {L" 20h ", 32, true},   {L"true", 7, true},
               {L"false", 7, false},        {L"yes", 7, false},    {L"-1", 7, true},       {L"1x", 7, true},
               {L"18446744073709551616", 7, true}, {L"4294967297", 1, true}, {L"", 7, false}};
  for (const auto& row : kRows) {
    element.attributes["value"] = row.text;
    // The failure message shows the code of the first character, 0 for the empty text.
    EXPECT_EQ(GetNumberAttribute("value", element, 7), row.number) << static_cast<int>(row.text[0]);
    EXPECT_EQ(GetBoolAttribute(element, "value", false), row.flag) << static_cast<int>(row.text[0]);
  }
  EXPECT_EQ(GetNumberAttribute("absent", element, 9), 9u);
  EXPECT_EQ(JoinPath("C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(JoinPath("C:\\a\\", "b"), "C:\\a\\b");
}

// Binary XML whose bytes hold 0x1A and CR LF reads whole.
TEST_F(ConfigTest, BinaryConfigurationFilesReadWhole) {
  xml_parser::tag root("config");
  xml_parser::tag* logging = root.AddChild(std::make_unique<xml_parser::tag>("logging"));
  xml_parser::tag* channel = logging->AddChild(std::make_unique<xml_parser::tag>("channel"));
  channel->attributes["type"] = L"null";
  // Read in text mode on Windows, 0x1A would end the file and CR LF would shrink to LF, so this
  // name survives only a binary read.
  channel->attributes["id"] = L"bin\x1A\r\nary";
  std::shared_ptr<Common::MemoryFile> memory = Common::CreateMemoryFile();
  ASSERT_TRUE(xml_parser::WriteBinaryDocument(root, *memory));
  const std::string path = logs / "binary.config";
  // Binary mode here as well, or each LF would be written as CR LF and damage the document.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(memory->GetData(), 1, memory->Size(), file);
  std::fclose(file);
  EXPECT_TRUE(ParseConfigFile(manager, path, kNamedConfigFile));
  EXPECT_TRUE(manager.ChannelExists("bin\x1A\r\nary", true));
}

TEST(ConfigReaders, AFileThatCannotBeOpenedHoldsTheOpenError) {
  // The constructor doesn't throw on a failed open; the error waits in the stream until TakeError.
  FileStream stream("Z:\\no\\such\\file.config");
  EXPECT_EQ(Common::Error::GetCode(stream.TakeError()), 0x40007u);
}

}  // namespace
