// The post-install script's commands: the immediate one over faked installer properties and extraction, the
// deferred one over the stand-in interpreter registered where fennik's string table points.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/registry/helpers.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/custom_actions/post_install_script/post_install_script.h"
#include "winex/security.h"
#include "dezudororo/tools/upgrade/client/tests/action_test_support.h"
#include "dezudororo/tools/upgrade/client/tests/upgrade_test_support.h"

namespace PostInstallScript {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;
using Values = std::map<std::wstring, std::wstring>;
using upgrade_test::CapturedTracer;
using upgrade_test::FakeCAData;
using upgrade_test::Narrow;

// Installer properties; a name in refused cannot be read.
class FakeProperties final : public CustomActionFramework::PropertyStorageApi {
 public:
  explicit FakeProperties(Values values, std::wstring refused = {})
      : values_(std::move(values)), refused_(std::move(refused)) {}
  bool GetProperty(const std::wstring& name, std::wstring& value) override {
    if (name == refused_) return false;
    const auto found = values_.find(name);
    value = found == values_.end() ? L"" : found->second;
    return true;
  }
  bool SetProperty(const std::wstring&, const std::wstring&) override { return false; }

 private:
  Values values_;
  std::wstring refused_;
};

class FakeExtractor final : public Extractor {
 public:
  Extracted Extract(const std::wstring& row, const std::wstring& file_name) override {
    calls.push_back(Narrow(row) + "|" + Narrow(file_name));
    return {L"C:\\temp\\P.G\\" + (file_name.empty() ? row : file_name), L"C:\\temp\\P.G", L"d1"};
  }
  Lines calls;
};

class Scripts : public ::testing::Test {
 protected:
  void Prepare(const Values& properties, const std::wstring& refused = {}) {
    PostInstallScript::Prepare(tracer_, std::make_shared<MsiProperties>(std::make_shared<FakeProperties>(properties, refused)),
                               std::make_shared<CadStorage>(data_, data_), extractor_)
        .Execute();
  }
  void Run() {
    PostInstallScript::Run(tracer_, std::make_shared<CadStorage>(data_, data_), std::make_shared<ScriptLauncher>(tracer_))
        .Execute();
  }

  std::shared_ptr<CapturedTracer> tracer_ = std::make_shared<CapturedTracer>();
  std::shared_ptr<FakeCAData> data_ = std::make_shared<FakeCAData>();
  std::shared_ptr<FakeExtractor> extractor_ = std::make_shared<FakeExtractor>();
};

TEST_F(Scripts, PrepareChoosesTheScript) {
  Prepare({{L"POST_INSTALL_SCRIPT_PATH", L"D:\\s\\fix.py"},
           {L"POST_INSTALL_SCRIPT_BINARY", L"FixScript"},
           {L"POST_INSTALL_SCRIPT_PARAMS", L"--fast 1"}});
  EXPECT_EQ(data_->values, (Values{{L"ScriptPath", L"D:\\s\\fix.py"}, {L"ScriptFolder", L""}, {L"ScriptParams", L"--fast 1"}}));
  EXPECT_TRUE(extractor_->calls.empty());
  EXPECT_THAT(tracer_->Take(),
              ElementsAre("Prepare::Execute: started.", "Prepare::Execute: scriptPath = D:\\s\\fix.py",
                          "Prepare::Execute: scriptBinary = FixScript", "Prepare::Execute: scriptParams = --fast 1",
                          "Prepare::Execute: completed."));

  data_->values.clear();
  Prepare({{L"POST_INSTALL_SCRIPT_BINARY", L"FixScript"}});
  EXPECT_THAT(extractor_->calls, ElementsAre("FixScript|"));
  EXPECT_EQ(data_->values, (Values{{L"ScriptPath", L"C:\\temp\\P.G\\FixScript"},
                                   {L"ScriptFolder", L"C:\\temp\\P.G"},
                                   {L"ScriptDigest", L"d1"},
                                   {L"ScriptParams", L""}}));

  data_->values.clear();
  tracer_->Take();
  Prepare({});
  EXPECT_EQ(data_->values, (Values{{L"ScriptPath", L""}}));
  EXPECT_THAT(tracer_->Take(), Contains("Prepare::Execute: Script is not specified. Skip."));

  try {
    Prepare({}, L"POST_INSTALL_SCRIPT_BINARY");
    ADD_FAILURE() << "read";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), 0x450005u);
    EXPECT_EQ(Common::Error::ToString(error), L"Failed to get property 'POST_INSTALL_SCRIPT_BINARY'.");
    EXPECT_STREQ(error.Record()->location.function, "PostInstallScript::MsiProperties::GetScriptBinary");
  }
}

constexpr wchar_t kPythonKey[] = L"Software\\Quenlor\\PyShell";

// The stand-in interpreter registered (its path written as given) and scripted; key and files go at the end.
class Interpreter {
 public:
  explicit Interpreter(std::wstring registered)
      : script_(native_testing::ProgramFolder() + L"\\interpreter." +
                std::to_wstring(GetCurrentProcessId())) {
    Common::WriteRegValue(HKEY_LOCAL_MACHINE, kPythonKey, L"executable", registered, false);
    SetEnvironmentVariableW(L"INTERPRETER_STANDIN_SCRIPT", script_.c_str());
  }
  ~Interpreter() {
    Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, kPythonKey);
    SetEnvironmentVariableW(L"INTERPRETER_STANDIN_SCRIPT", nullptr);
    DeleteFileW(script_.c_str());
    DeleteFileW((script_ + L".record").c_str());
  }
  void Script(const std::string& lines) { std::ofstream(script_.c_str(), std::ios::binary) << lines; }
  std::string Recorded() const { return upgrade_test::ReadAll(script_ + L".record"); }

 private:
  std::wstring script_;
};

std::wstring StandIn() {
  return native_testing::ProgramFolder() + L"\\script_interpreter_standin.exe";
}

std::string Folder() {
  return Narrow(native_testing::ProgramFolder());
}

TEST_F(Scripts, RunStartsThePythonOnTheScript) {
  Interpreter python(StandIn());
  python.Script("out printed \\xc3\\xa9\\r\\n\nerr and warned\nexit -1\n");
  data_->values = {{L"ScriptPath", L"C:\\s dir\\fix.py"}, {L"ScriptParams", L"--fast 1"}, {L"ScriptFolder", L""}};
  Run();
  const std::string py = Narrow(StandIn());
  EXPECT_EQ(python.Recorded(), "\"" + py + "\" \"C:\\s dir\\fix.py\" --fast 1\n" + Folder() + "\n");
  const Lines lines = tracer_->Take();
  EXPECT_THAT(lines, Contains("Run::Execute: ScriptLauncher::Run: regKey = Software\\Quenlor\\PyShell, regValue = executable"));
  EXPECT_THAT(lines, Contains("Run::Execute: ScriptLauncher::Run: pythonExecutable = " + py));
  EXPECT_THAT(lines, Contains("Run::Execute: ScriptLauncher::Run: commandLine = \"" + py + "\" \"C:\\s dir\\fix.py\" --fast 1"));
  EXPECT_THAT(lines, Contains("Run::Execute: ScriptLauncher::Run: result = -1"));
  EXPECT_THAT(lines, Contains("Run::Execute: ScriptLauncher::Run: The output:\r\nprinted #\r\nand warned"));
}

TEST_F(Scripts, ForwardSlashesAndNoParameters) {
  std::wstring slashed = StandIn();
  for (wchar_t& c : slashed) {
    if (c == L'\\') c = L'/';
  }
  Interpreter python(slashed);
  python.Script("exit 0\n");
  data_->values = {{L"ScriptPath", L"C:\\fix.py"}, {L"ScriptParams", L""}, {L"ScriptFolder", L""}};
  Run();
  EXPECT_EQ(python.Recorded(), "\"" + Narrow(slashed) + "\" \"C:\\fix.py\" \n" + Folder() + "\n");
  EXPECT_THAT(tracer_->Take(), Contains("Run::Execute: ScriptLauncher::Run: result = 0"));
}

TEST(ScriptFolders, TheRunFolderIsTheSystemsAndTheAdministratorsAlone) {
  // As made: Wine keeps file access lists as Unix modes, so the list is read from the descriptor.
  const std::unique_ptr<Windows::SecurityAttributes> security = detail::RunFolderSecurity();
  ASSERT_EQ(security->status, 0u);
  Lines sids;
  for (const frame_test::AllowedEntry& entry : frame_test::AllowedEntries(security->acl)) sids.push_back(entry.sid);
  EXPECT_EQ(sids, (Lines{"S-1-5-18", "S-1-5-32-544"}));
}

TEST(ScriptDigests, Sha256InLowerCaseHex) {
  EXPECT_EQ(Narrow(ScriptDigest("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Narrow(ScriptDigest("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A folder made for a script, as the immediate step leaves it: the script and the data naming it.
class ExtractedScript {
 public:
  ExtractedScript(const std::wstring& folder, const std::string& text) : folder_(folder) {
    CreateDirectoryW(folder_.c_str(), nullptr);
    Write(text);
  }
  ~ExtractedScript() {
    DeleteFileW(Path().c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  std::wstring Path() const { return folder_ + L"\\fix.py"; }
  void Write(const std::string& text) const { std::ofstream(Path().c_str(), std::ios::binary) << text; }
  Values Data(const std::string& delivered) const {
    return {{L"ScriptPath", Path()}, {L"ScriptParams", L""}, {L"ScriptFolder", folder_},
            {L"ScriptDigest", ScriptDigest(delivered)}};
  }

 private:
  std::wstring folder_;
};

// The script path of the stand-in's record: what follows the interpreter's quoted path.
std::string RecordedScript(const std::string& recorded) {
  const std::size_t open = recorded.find("\" \"");
  return open == std::string::npos ? std::string() : recorded.substr(open + 3, recorded.find('"', open + 3) - open - 3);
}

TEST_F(Scripts, RunStartsItsOwnCopyOfTheDeliveredScriptAndRemovesBothFolders) {
  Interpreter python(StandIn());
  python.Script("keep 1\nexit 3\n");
  const std::wstring folder =
      native_testing::ProgramFolder() + L"\\script-folder." + std::to_wstring(GetCurrentProcessId());
  ExtractedScript script(folder, "print(1)\n");
  data_->values = script.Data("print(1)\n");
  Run();
  EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
  const std::string recorded = python.Recorded();
  EXPECT_THAT(recorded, HasSubstr("print(1)\n"));
  // The copy that ran: in a folder of the run's own below the temporary folder, gone afterwards.
  const std::string copy = RecordedScript(recorded);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  EXPECT_THAT(copy, ::testing::StartsWith(Narrow(temp)));
  EXPECT_THAT(copy, ::testing::EndsWith("\\fix.py"));
  EXPECT_EQ(GetFileAttributesA(copy.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA(copy.substr(0, copy.rfind('\\')).c_str()), INVALID_FILE_ATTRIBUTES);

  data_->values = {{L"ScriptPath", L""}};
  tracer_->Take();
  Run();
  EXPECT_THAT(tracer_->Take(), Contains("Run::Execute: Script is not specified. Skip."));
}

TEST_F(Scripts, AScriptChangedOrGoneAfterItsExtractionDoesNotRun) {
  Interpreter python(StandIn());
  python.Script("keep 1\nexit 0\n");
  const std::wstring folder =
      native_testing::ProgramFolder() + L"\\script-changed." + std::to_wstring(GetCurrentProcessId());
  for (const bool gone : {false, true}) {
    ExtractedScript script(folder, "print(1)\n");
    data_->values = script.Data("print(1)\n");
    script.Write("print(2)\n");
    if (gone) DeleteFileW(script.Path().c_str());
    try {
      Run();
      ADD_FAILURE() << "ran";
    } catch (const Common::Error& error) {
      EXPECT_EQ(upgrade_test::Codes(error).front(), kTempFolderErrorCode);
      EXPECT_EQ(Common::Error::ToString(error), L"Failed to get the temporary directory where the script will be extracted.");
    }
    EXPECT_EQ(python.Recorded(), "") << gone;
    EXPECT_THAT(tracer_->Take(), Contains("Run::Execute: The script '" + Narrow(script.Path()) +
                                          "' is not the one extracted: it is not run."));
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES) << gone;
  }
}

// Nothing is read, run or removed through a folder that has become a link.
TEST_F(Scripts, FolderThatBecameALinkIsLeftAlone) {
  Interpreter python(StandIn());
  python.Script("keep 1\nexit 0\n");
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  const std::wstring sentinel = native_testing::ProgramFolder() + L"\\script-sentinel." + pid;
  const std::wstring link = native_testing::ProgramFolder() + L"\\script-link." + pid;
  ASSERT_TRUE(CreateDirectoryW(sentinel.c_str(), nullptr));
  std::ofstream((sentinel + L"\\keep.txt").c_str()) << "keep\n";
  std::ofstream((sentinel + L"\\fix.py").c_str(), std::ios::binary) << "print(1)\n";
  ASSERT_TRUE(frame_test::MakeLinuxLink(sentinel, link));
  data_->values = {{L"ScriptPath", link + L"\\fix.py"}, {L"ScriptParams", L""}, {L"ScriptFolder", link},
                   {L"ScriptDigest", ScriptDigest("print(1)\n")}};
  EXPECT_THROW(Run(), Common::Error);
  EXPECT_EQ(python.Recorded(), "");
  for (const wchar_t* name : {L"\\keep.txt", L"\\fix.py"}) {
    EXPECT_NE(GetFileAttributesW((sentinel + name).c_str()), INVALID_FILE_ATTRIBUTES) << Narrow(name);
  }
  EXPECT_THAT(tracer_->Take(), Contains("Run::Execute: The script's folder is gone or is a link: left alone."));
  frame_test::RemoveLinuxLink(link);
  DeleteFileW((sentinel + L"\\keep.txt").c_str());
  DeleteFileW((sentinel + L"\\fix.py").c_str());
  RemoveDirectoryW(sentinel.c_str());
}

// The preparing step always writes the folder: a store without it was not written by that step, and the script
// it names is not run in place.
TEST_F(Scripts, AStoreWithoutTheFolderRunsNothing) {
  Interpreter python(StandIn());
  python.Script("exit 0\n");
  data_->values = {{L"ScriptPath", L"C:\\temp\\P.G\\fix.py"}, {L"ScriptParams", L""}, {L"ScriptDigest", L"d1"}};
  EXPECT_THROW(Run(), Common::Error);
  EXPECT_EQ(python.Recorded(), "");
}

TEST_F(Scripts, MissingInterpreterFails) {
  Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, kPythonKey);
  data_->values = {{L"ScriptPath", L"C:\\fix.py"}, {L"ScriptParams", L""}, {L"ScriptFolder", L""}};
  try {
    Run();
    ADD_FAILURE() << "ran";
  } catch (const Common::Error& error) {
    EXPECT_EQ(upgrade_test::Codes(error), (std::vector<std::uint32_t>{kPythonPathErrorCode}));
    EXPECT_EQ(Common::Error::ToString(error), L"Failed to get the path to the Python executable from the registry.");
  }
}

}  // namespace
}  // namespace PostInstallScript
