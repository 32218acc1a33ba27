// The CustomActionData store inside real installations of its test package: Wine's installer runs immediate,
// deferred and rollback actions through the tests' installer driver, whose output holds each entry as the
// action wrote it. With CA_DATA_PAIR_NOTE set, the pair case writes its data file's path there for the Linux
// readers (ca_data_peers.py).
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "frame/tests/support.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "testing/folders.h"

namespace {

using Texts = std::vector<std::string>;

std::wstring Package() { return frame_test::ProgramFolder() + L"\\inst_supp_ca_data.msi"; }

void RemoveIfInstalled() {
  if (MsiQueryProductStateW(CA_DATA_PRODUCT_CODE) == INSTALLSTATE_DEFAULT) {
    frame_test::Run(L"msiexec.exe /x \"" + Package() + L"\" /qn");
  }
}

struct Installation {
  DWORD result = 0;
  std::string output;
  Texts entries;  // texts of the INFO messages of one field, in order
};

// The driver prints each message from a line starting "<KIND>: "; an INFO message of one field reads
// "INFO: 1: <text> ", possibly over several lines.
Texts InfoTexts(const std::string& output) {
  Texts texts;
  bool open = false;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool starts = line.starts_with("INFO: ") || line.starts_with("PROGRESS: ") ||
                        line.starts_with("COMMONDATA: ") || line.starts_with("result: ");
    if (starts) {
      open = line.starts_with("INFO: 1: ");
      if (open) texts.push_back(line.substr(9));
    } else if (open) {
      texts.back() += "\n" + line;
    }
  }
  for (std::string& text : texts) {
    if (text.ends_with(" ")) text.pop_back();
  }
  return texts;
}

Installation Drive(const std::wstring& properties, bool keep_installed = false) {
  const frame_test::Finished finished =
      frame_test::Run(L"\"" + frame_test::ProgramFolder() + L"\\native_testing_msi_driver.exe\" \"" +
                      Package() + L"\" " + properties);
  Installation run{finished.exit_code, finished.output, InfoTexts(finished.output)};
  if (!keep_installed) RemoveIfInstalled();
  return run;
}

// The test's own "TAVRIX:test: " lines, without that start.
Texts TestLines(const Installation& run) {
  Texts lines;
  for (const std::string& entry : run.entries) {
    if (entry.starts_with("TAVRIX:test: ")) lines.push_back(entry.substr(13));
  }
  return lines;
}

// The entries of one action's runner, from its name on.
Texts ActionTexts(const Installation& run, const std::string& action) {
  Texts texts;
  for (const std::string& entry : run.entries) {
    const std::size_t at = entry.find("]: " + action + ": ");
    if (at != std::string::npos) texts.push_back(entry.substr(at + 5 + action.size()));
  }
  return texts;
}

// The path of the store that the first action announced.
std::string Announced(const Installation& run) {
  for (const std::string& line : TestLines(run)) {
    if (line.starts_with("announced [")) {
      const std::string value = line.substr(11, line.size() - 12);
      return value.substr(0, value.find('|'));
    }
  }
  return {};
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Texts kReadBack = {"A first [replaced]", "A empty []", "A spaces [ a  b ]", "A SECRET [hunter2]",
                         "A token [visible]", "B lines [x\ny]", "B markup [<a & b>]", "tail [x;y]"};

// The script case's lines after the announcement: the deferred write read back by its own step and by a later
// one, beside a value of the immediate phase.
void ExpectInScriptReads(const Installation& run) {
  const Texts lines = TestLines(run);
  ASSERT_EQ(lines.size(), 4u) << run.output;
  EXPECT_EQ(Texts(lines.begin() + 1, lines.end()),
            (Texts{"same step in_script [written]", "script in_script [written]", "script lines [x\ny]"}))
      << run.output;
}

class CaDataInstall : public testing::Test {
 protected:
  static void SetUpTestSuite() { RemoveIfInstalled(); }
};

TEST_F(CaDataInstall, FirstImmediateActionCreatesTheEmptyStore) {
  const Installation run = Drive(L"SCENARIO=create");
  ASSERT_EQ(run.result, 0u) << run.output;
  const std::string path = Announced(run);
  ASSERT_FALSE(path.empty()) << run.output;
  EXPECT_EQ(path.find(';'), std::string::npos);
  const std::string name = path.substr(path.rfind('\\') + 1);
  EXPECT_TRUE(name.starts_with("tmp") && name.ends_with(".tmp")) << path;
  EXPECT_EQ(ReadBytes(path), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<custom_action_data>\r\n"
                             "</custom_action_data>\r\n");
  DeleteFileA(path.c_str());
}

TEST_F(CaDataInstall, DeferredAndRollbackActionsReadWhatImmediateOnesWrote) {
  const Installation pair = Drive(L"SCENARIO=pair SECRET=hunter2");
  ASSERT_EQ(pair.result, 0u) << pair.output;
  const std::string path = Announced(pair);
  ASSERT_FALSE(path.empty()) << pair.output;
  Texts read = TestLines(pair);
  read.erase(read.begin());  // the announcement
  EXPECT_EQ(read, kReadBack) << pair.output;
  // The writer's lines: a hidden name masked, the same name in another case not.
  const Texts written = ActionTexts(pair, "CaWriteFamilies");
  const std::string remember = "CADataInputTraced::RememberInputProperty: ";
  const std::string set = "CADataInputTraced::SetProperty: ";
  EXPECT_NE(std::find(written.begin(), written.end(), remember + "propertyName = SECRET"), written.end())
      << pair.output;
  EXPECT_NE(std::find(written.begin(), written.end(), remember + set + "propertyName = SECRET, value = ******"),
            written.end())
      << pair.output;
  EXPECT_NE(std::find(written.begin(), written.end(), set + "propertyName = token, value = visible"), written.end())
      << pair.output;
  EXPECT_EQ(pair.output.find("hunter2]"), pair.output.rfind("hunter2]")) << "the secret was traced";
  char note[MAX_PATH] = {};
  if (GetEnvironmentVariableA("CA_DATA_PAIR_NOTE", note, MAX_PATH) != 0) {
    std::ofstream(note, std::ios::binary) << path;
  } else {
    DeleteFileA(path.c_str());
  }

  const Installation failed = Drive(L"SCENARIO=pairfail SECRET=hunter2");
  EXPECT_EQ(failed.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << failed.output;
  // Wine runs a rollback action where it is scheduled, in the process of the immediate actions, whose first
  // tail was the announced path: the values are compared, the tail is not.
  read = TestLines(failed);
  ASSERT_EQ(read.size(), kReadBack.size() + 1) << failed.output;
  read.erase(read.begin());
  read.pop_back();
  EXPECT_EQ(read, Texts(kReadBack.begin(), kReadBack.end() - 1)) << failed.output;
  EXPECT_EQ(ActionTexts(failed, "CaReadRollback").back(), "completed successfully") << failed.output;
  DeleteFileA(Announced(failed).c_str());
}

void WriteStore(const std::string& path, const std::string& a_value) {
  std::ofstream(path, std::ios::binary)
      << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
         "name=\"MsiHiddenProperties\">SECRET</property></branch><branch "
         "id=\"a1b2c3d4-e5f6-4789-abcd-ef0123456789\"><property name=\"first\">"
      << a_value
      << "</property><property name=\"empty\"/><property name=\"spaces\">&#32;a&#32;&#32;b&#32;</property>"
         "<property name=\"SECRET\">s</property><property name=\"token\">t</property></branch>"
         "<branch id=\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\"><property name=\"lines\">l</property><property "
         "name=\"markup\">m</property></branch></custom_action_data>";
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// What an immediate open of the file would announce.
std::wstring Announcement(const std::string& path) {
  std::wstring value;
  EXPECT_TRUE(ca_data::AnnouncedValueOfFile(Wide(path), value)) << path;
  return value;
}

// The in-script store loads the file that its "CustomActionData" names.
TEST_F(CaDataInstall, DeferredActionReadsTheStoreItsCustomActionDataNames) {
  const std::string b = native_testing::TempFolderA() + "\\ca_data_file_b.xml";
  WriteStore(b, "from B");
  const Installation run = Drive(L"SCENARIO=inscript INSCRIPT_DATA=\"" + Announcement(b) + L";t\"");
  EXPECT_EQ(run.result, 0u) << run.output;
  const Texts lines = TestLines(run);
  ASSERT_FALSE(lines.empty()) << run.output;
  EXPECT_EQ(lines.front(), "A first [from B]") << run.output;
  EXPECT_EQ(lines.back(), "tail [t]");
  DeleteFileA(b.c_str());
}

// The value with the path and these digests, as the store announces it.
std::wstring Compose(const std::wstring& path, const std::map<std::wstring, std::wstring>& digests) {
  std::wstring value = path;
  for (const auto& [branch, digest] : digests) value += L"|" + branch + L"=" + digest;
  return value;
}

// Whatever the file holds, an in-script branch is read only when it is the one the installer's text
// describes; the refusal names the store and the first branch opened that fails, and fails the step.
TEST_F(CaDataInstall, DeferredActionRefusesABranchTheTextDoesNotDescribe) {
  const std::string path = native_testing::TempFolderA() + "\\ca_data_file_checked.xml";
  const std::string common = "00000000-0000-0000-0000-000000000000";
  const std::string family_a = "a1b2c3d4-e5f6-4789-abcd-ef0123456789";
  WriteStore(path, "as flushed");
  const ca_data::StoreText flushed = ca_data::ParseStoreText(Announcement(path));
  WriteStore(path, "edited");
  ca_data::StoreText unlisted = ca_data::ParseStoreText(Announcement(path));
  ASSERT_EQ(unlisted.digests.erase(Wide(family_a)), 1u);
  struct Case {
    const char* what;
    std::wstring text;
    std::string branch;
  };
  const Case cases[] = {
      {"a digest of other content", Compose(Wide(path), flushed.digests), family_a},
      {"no digests at all", Wide(path), common},
      {"the branch not listed", Compose(Wide(path), unlisted.digests), family_a},
  };
  for (const Case& one : cases) {
    const Installation run = Drive(L"SCENARIO=inscript INSCRIPT_DATA=\"" + one.text + L";t\"");
    EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << one.what << run.output;
    EXPECT_TRUE(TestLines(run).empty()) << one.what << run.output;
    EXPECT_NE(run.output.find("TAVRIX:ERROR: The custom action data store '" + path +
                              "' was changed after the installer took its value: branch " + one.branch +
                              " is refused."),
              std::string::npos)
        << one.what << run.output;
    const Texts texts = ActionTexts(run, "CaReadFamilies");
    ASSERT_FALSE(texts.empty()) << one.what << run.output;
    EXPECT_TRUE(texts.back().starts_with("an error has been thrown:\n\nError 0xdc001a: Failed to open the custom "
                                         "action data."))
        << one.what << texts.back();
  }
  DeleteFileA(path.c_str());
}

// The user edits the file after one immediate action's flush; the next immediate action that opens the store
// refuses it, so the edit is never described in the installer's value and no deferred step reads anything.
TEST_F(CaDataInstall, AnEditBetweenImmediateActionsIsRefused) {
  const Installation run = Drive(L"SCENARIO=edit SECRET=hunter2");
  EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.output;
  const std::string path = Announced(run);
  EXPECT_EQ(TestLines(run), (Texts{"announced [" + path + "|]", "edited"})) << run.output;
  EXPECT_NE(run.output.find("TAVRIX:ERROR: The custom action data store '" + path +
                            "' was changed after the installer took its value: the store is refused."),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("edited!!]"), std::string::npos) << run.output;
  DeleteFileA(path.c_str());
}

// A deferred step's write for later steps of the script (as a rollback step keeps what it must put back) reaches
// a second open of the same step and a later step; the data file stays as the immediate phase announced it.
TEST_F(CaDataInstall, InScriptWritesReachLaterStepsOfTheScript) {
  const Installation run = Drive(L"SCENARIO=script SECRET=hunter2");
  EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.output;
  ExpectInScriptReads(run);
  EXPECT_EQ(ActionTexts(run, "CaReadInScript").back(), "completed successfully") << run.output;
  const std::string path = Announced(run);
  EXPECT_EQ(ReadBytes(path).find("in_script"), std::string::npos);
  DeleteFileA(path.c_str());
}

// The script store's folder is trusted by its owner: another account's folder is refused to the step, one the
// Administrators own is read. The owner is scripted in the reading steps (Wine keeps no owners).
TEST_F(CaDataInstall, AScriptStoreFolderOfAnotherOwnerIsRefused) {
  const Installation run = Drive(L"SCENARIO=owner");
  EXPECT_EQ(run.result, 0u) << run.output;
  const Texts other = ActionTexts(run, "CaReadOwnedByOther");
  ASSERT_FALSE(other.empty()) << run.output;
  EXPECT_NE(other.back(), "completed successfully") << run.output;
  EXPECT_NE(run.output.find("has a script store that only administrators may have written and others did: branch"),
            std::string::npos)
      << run.output;
  ExpectInScriptReads(run);
  EXPECT_EQ(ActionTexts(run, "CaReadOwnedByAdministrators").back(), "completed successfully") << run.output;
  DeleteFileA(Announced(run).c_str());
}

TEST_F(CaDataInstall, MissingFileIsRefused) {
  const Installation run = Drive(L"SCENARIO=missing MISSING_DATA=C:\\no\\such\\store.xml");
  EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.output;
  EXPECT_EQ(TestLines(run), Texts{});
  const Texts texts = ActionTexts(run, "CaReadMissing");
  ASSERT_FALSE(texts.empty()) << run.output;
  EXPECT_TRUE(texts.back().starts_with("an error has been thrown:\n\nError 0xdc001a: Failed to open the custom action "
                                       "data."))
      << texts.back();
  EXPECT_NE(texts.back().find("CustomActionFramework::OpenCustomActionData"), std::string::npos) << texts.back();
}

TEST_F(CaDataInstall, ComponentStatesDuringInstallAndRemoval) {
  const Installation install = Drive(L"SCENARIO=components ActionsFile_State=local Second_State=Local", true);
  ASSERT_EQ(install.result, 0u) << install.output;
  const std::string missing =
      "error Error 0x450001: Failed to get state of component'NoSuchComponent'.";
  Texts lines = TestLines(install);
  ASSERT_EQ(lines.size(), 4u) << install.output;
  EXPECT_EQ(lines[0], "ActionsFile state 3 action 3 present 1 removed 0");
  EXPECT_EQ(lines[1], "Second state 2 action 3 present 1 removed 0");
  EXPECT_EQ(lines[2], "all removed 0 installing 1 present 1");
  EXPECT_TRUE(lines[3].starts_with(missing)) << lines[3];
  EXPECT_NE(lines[3].find("`anonymous-namespace'::GetComponentAction"), std::string::npos) << lines[3];

  const Installation removal = Drive(L"SCENARIO=components REMOVE=ALL ActionsFile_State=local Second_State=local");
  ASSERT_EQ(removal.result, 0u) << removal.output;
  lines = TestLines(removal);
  ASSERT_EQ(lines.size(), 4u) << removal.output;
  EXPECT_EQ(lines[0], "ActionsFile state 3 action 2 present 0 removed 1");
  EXPECT_EQ(lines[1], "Second state 3 action 2 present 0 removed 1");
  EXPECT_EQ(lines[2], "all removed 1 installing 0 present 0");
}

}  // namespace
