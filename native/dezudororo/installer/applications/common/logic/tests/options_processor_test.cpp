// The command-line options processor over Boost program_options with real Windows command-line texts, its
// providers, the help text, and the options that an installation specification read from a fixture declares.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/logic/options_processor.h"
#include "dezudororo/installer/applications/common/logic/settings_options_provider.h"
#include "dezudororo/installer/domain/configuration/specification_file.h"
#include "file/file_object.h"
#include "testing/folders.h"
#include "testing/thrown.h"

namespace {

using namespace HalbrinInstaller;
using Strings = std::vector<std::wstring>;

OptionDescription Record(std::string name, OptionValueType type, std::string group = "", std::wstring text = L"",
                         std::wstring group_text = L"", std::wstring value_text = L"", bool hidden = false) {
  OptionDescription option;
  option.name = std::move(name);
  option.description = FixedText(std::move(text));
  option.valueType = type;
  option.valueDescription = FixedText(std::move(value_text));
  option.group = std::move(group);
  option.groupDescription = FixedText(std::move(group_text));
  option.hidden = hidden;
  return option;
}

class ListProvider final : public OptionsProvider {
 public:
  explicit ListProvider(std::vector<OptionDescription> options) : options_(std::move(options)) {}
  void GetOptions(std::vector<OptionDescription>& options) override {
    options.insert(options.end(), options_.begin(), options_.end());
  }

 private:
  std::vector<OptionDescription> options_;
};

std::shared_ptr<OptionsProvider> Provider(std::vector<OptionDescription> options) {
  return std::make_shared<ListProvider>(std::move(options));
}

std::shared_ptr<OptionsProvider> Basic() {
  return Provider({Record("log-dir", OptionValueType::String), Record("quiet", OptionValueType::None),
                   Record("name", OptionValueType::String)});
}

std::vector<std::string> Names(const std::vector<OptionDescription>& options) {
  std::vector<std::string> names;
  for (const auto& option : options) names.push_back(option.name);
  return names;
}

std::uint32_t Code(const Common::Error& error) { return Common::Error::GetCode(error); }

TEST(OptionsProcessor, ParsesTheCommandLine) {
  const struct {
    const wchar_t* command_line;
    std::map<std::string, std::wstring> values;  // "quiet" has no value: L"" stands for given
    Strings unrecognized;
    std::uint32_t code;
  } cases[] = {
      {L"", {}, {}, 0},
      {L"--log-dir=C:\\x", {{"log-dir", L"C:\\x"}}, {}, 0},
      {L"--log-dir C:\\x --quiet", {{"log-dir", L"C:\\x"}, {"quiet", L""}}, {}, 0},
      {L"--log-dir=", {}, {}, kParseCommandLineErrorCode},
      {L"--quiet --log-dir", {}, {}, kParseCommandLineErrorCode},
      {L"--quiet=1", {}, {}, kParseCommandLineErrorCode},
      {L"--quiet --quiet", {}, {}, kParseCommandLineErrorCode},
      {L"--name a --name b", {}, {}, kParseCommandLineErrorCode},
      {L"-x /quiet word --unknown value --quiet", {{"quiet", L""}}, {L"-x", L"/quiet", L"word", L"--unknown", L"value"}, 0},
      {L"--Quiet --qui --log-dir=C:\\y", {{"log-dir", L"C:\\y"}}, {L"--Quiet", L"--qui"}, 0},
      {L"--log-dir \"C:\\Program Files\\x\\\\\" --name=\"a b\" \"--name2=\\\"q\\\"\"",
       {{"log-dir", L"C:\\Program Files\\x\\"}, {"name", L"a b"}}, {L"--name2=\"q\""}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.command_line, c.command_line + wcslen(c.command_line)));
    OptionsProcessor processor(c.command_line);
    const Common::Error error = native_testing::Thrown([&] { processor.Add(Basic()); });
    EXPECT_EQ(Code(error), c.code);
    if (c.code != 0) {
      const std::wstring text = Common::Error::ToString(error);
      EXPECT_EQ(text.rfind(L"Failed to parse command-line '" + std::wstring(c.command_line) + L"': '", 0), 0u);
      EXPECT_EQ(text.substr(text.size() - 2), L"'.");
    }
    for (const char* name : {"log-dir", "quiet", "name"}) {
      const auto expected = c.values.find(name);
      EXPECT_EQ(processor.HasOption(name), expected != c.values.end()) << name;
      if (expected != c.values.end() && std::string(name) != "quiet") {
        EXPECT_EQ(processor.GetOption(name), expected->second);
      }
    }
    EXPECT_EQ(processor.GetUnrecognizedOptions(), c.unrecognized);
  }

  OptionsProcessor processor(L"--quiet");
  processor.Add(Basic());
  const Common::Error missing = native_testing::Thrown([&] { processor.GetOption("log-dir"); });
  EXPECT_EQ(Code(missing), kGetOptionErrorCode);
  EXPECT_EQ(Common::Error::ToString(missing), L"Failed to get command-line option 'log-dir'.");
}

TEST(OptionsProcessor, AFailedParseShowsTheCommandLineMasked) {
  for (const wchar_t* command_line : {L"--password=hunter2 --quiet=1", L"--auth-token \"hunter2\" --quiet --quiet"}) {
    OptionsProcessor processor(command_line);
    const Common::Error error = native_testing::Thrown([&] { processor.Add(Basic()); });
    ASSERT_EQ(Code(error), kParseCommandLineErrorCode);
    const std::wstring text = Common::Error::ToString(error);
    EXPECT_EQ(text.rfind(L"Failed to parse command-line '" + MaskCommandLine(command_line) + L"': '", 0), 0u) << Common::WideToUtf8(text);
    EXPECT_EQ(text.find(L"hunter2"), std::wstring::npos) << Common::WideToUtf8(text);
  }
}

TEST(OptionsProcessor, LaterProvidersAndFailedParses) {
  // An option unknown to the first Add and declared by the second; a failed parse keeps the last good state.
  OptionsProcessor processor(L"--log-dir=a --name=b --level=3 stray");
  processor.Add(Provider({Record("log-dir", OptionValueType::String, "one", L"first")}));
  EXPECT_EQ(processor.GetUnrecognizedOptions(), (Strings{L"--name=b", L"--level=3", L"stray"}));
  processor.Add(Provider({Record("name", OptionValueType::String, "two")}));
  EXPECT_EQ(processor.GetOption("name"), L"b");
  EXPECT_EQ(processor.GetUnrecognizedOptions(), (Strings{L"--level=3", L"stray"}));

  // "level" first as a switch: "--level=3" is refused, nothing changes but the declaration.
  EXPECT_EQ(Code(native_testing::Thrown([&] {
              processor.Add(Provider({Record("level", OptionValueType::None, "two", L"switch"),
                                      Record("log-dir", OptionValueType::None, "zzz", L"second")}));
            })),
            kParseCommandLineErrorCode);
  EXPECT_TRUE(processor.HasOption("log-dir"));
  EXPECT_FALSE(processor.HasOption("level"));
  EXPECT_EQ(processor.GetUnrecognizedOptions(), (Strings{L"--level=3", L"stray"}));

  // Redeclared as a value option: the parse follows, the listing keeps the first records in their groups.
  processor.Add(Provider({Record("level", OptionValueType::String, "three", L"value"),
                          Record("log-dir", OptionValueType::String, "zzz", L"third")}));
  EXPECT_EQ(processor.GetOption("level"), L"3");
  EXPECT_EQ(processor.GetOption("log-dir"), L"a");
  EXPECT_EQ(processor.GetUnrecognizedOptions(), Strings{L"stray"});
  const std::vector<OptionDescription> options = processor.GetOptions();
  EXPECT_EQ(Names(options), (std::vector<std::string>{"log-dir", "name", "level"}));
  EXPECT_EQ(options[0].group, "one");
  EXPECT_EQ(TextOf(options[0].description), L"first");
  EXPECT_EQ(options[2].valueType, OptionValueType::None);
}

TEST(OptionsProcessor, HelpText) {
  OptionsProcessor processor(L"");
  processor.Add(Provider({Record("b-option", OptionValueType::None, "b", L"In b.", L"Group B"),
                          Record("help", OptionValueType::None, "", L"Shows this."),
                          Record("log-dir", OptionValueType::String, "a", L"The log folder.", L"Group A", L"path"),
                          Record("hidden", OptionValueType::None, "a", L"Hidden too.", L"Group A", L"", true),
                          Record("Zed", OptionValueType::String, "B", L"Capital first.", L"Capital")}));
  EXPECT_EQ(processor.GetHelpText(),
            L"\n--help\n  Shows this.\n"
            L"\n        ---Capital---\n\n--Zed\n  Capital first.\n"
            L"\n        ---Group A---\n\n--log-dir=path\n  The log folder.\n\n--hidden\n  Hidden too.\n"
            L"\n        ---Group B---\n\n--b-option\n  In b.\n");
}

// The fixture read by the installation specification's reader.
std::shared_ptr<DezudororoInstaller::Specification> Fixture() {
  std::ifstream in("Z:" + native_testing::CloneLinuxPath(OPTIONS_FIXTURE), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty());
  std::shared_ptr<Common::MemoryFile> file = Common::CreateMemoryFile();
  file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  file->Rewind();
  auto specification = std::make_shared<DezudororoInstaller::MemorySpecification>();
  DezudororoInstaller::ReadUnitsFromFile(*file, specification);
  return specification;
}

TEST(SettingsOptionsProvider, OptionsOfTheSpecification) {
  std::vector<OptionDescription> options;
  SettingsOptionsProvider(Fixture()).GetOptions(options);
  ASSERT_EQ(Names(options), (std::vector<std::string>{"log-dir", "quiet", "mode", "token"}));
  const struct {
    OptionValueType type;
    std::wstring value_text;
    std::string group;
    std::wstring group_text;
    std::string property;
    std::string check;
    bool hidden;
  } expected[] = {
      {OptionValueType::String, L"path", "general", L"General options", "LOG_DIR", "GENERAL", false},
      {OptionValueType::None, L"", "general", L"General options", "", "GENERAL", true},
      {OptionValueType::String, L"", "Account", L"Account", "", "", false},
      {OptionValueType::String, L"", "secret", L"secret", "", "", true},
  };
  for (std::size_t i = 0; i < options.size(); ++i) {
    SCOPED_TRACE(options[i].name);
    EXPECT_EQ(options[i].valueType, expected[i].type);
    EXPECT_EQ(TextOf(options[i].valueDescription), expected[i].value_text);
    EXPECT_EQ(options[i].group, expected[i].group);
    EXPECT_EQ(TextOf(options[i].groupDescription), expected[i].group_text);
    EXPECT_EQ(options[i].property, expected[i].property);
    EXPECT_EQ(options[i].check, expected[i].check);
    EXPECT_EQ(options[i].hidden, expected[i].hidden);
  }
  EXPECT_EQ(TextOf(options[0].description), L"The log folder.");

  // Through the processor: the groups in byte order, capital first.
  OptionsProcessor processor(L"--quiet --mode=x --log-dir C:\\logs");
  processor.Add(std::make_shared<SettingsOptionsProvider>(Fixture()));
  EXPECT_EQ(Names(processor.GetOptions()), (std::vector<std::string>{"mode", "log-dir", "quiet", "token"}));
  EXPECT_EQ(processor.GetOption("mode"), L"x");
  EXPECT_EQ(processor.GetOption("log-dir"), L"C:\\logs");
  EXPECT_TRUE(processor.HasOption("quiet"));
  EXPECT_TRUE(processor.GetUnrecognizedOptions().empty());
}

}  // namespace
