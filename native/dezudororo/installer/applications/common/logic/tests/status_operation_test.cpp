// The component status document over a specification and installed states of the test's own: the layout byte
// for byte, the file replaced whole, and the failures that leave nothing written.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/logic/tests/uninstall_test_kit.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/status_operation.h"

namespace {

using namespace HalbrinInstaller;

// Installed state by feature: 2 installed, anything else not.
class StatesByFeature final : public DezudororoInstaller::ComponentExpert {
 public:
  explicit StatesByFeature(std::map<std::wstring, int> states) : states_(std::move(states)) {}
  int GetInstalledState(const DezudororoInstaller::Unit& unit) override {
    const auto found = states_.find(unit->GetProperty("msi.feature"));
    return found == states_.end() ? 0 : found->second;
  }
  int GetAction(const DezudororoInstaller::Unit&) override { return 0; }
  int GetTargetState(const DezudororoInstaller::Unit&) override { return 0; }

 private:
  std::map<std::wstring, int> states_;
};

class StatusLogic final : public UninstallLogic {
 public:
  std::shared_ptr<DezudororoInstaller::Specification> GetSpecification() const override { return specification; }
  std::shared_ptr<DezudororoInstaller::ComponentExpert> GetComponentExpert() const override { return expert; }

  std::shared_ptr<DezudororoInstaller::MemorySpecification> specification =
      std::make_shared<DezudororoInstaller::MemorySpecification>();
  std::shared_ptr<DezudororoInstaller::ComponentExpert> expert;
};

struct Record {
  const wchar_t* id;
  const wchar_t* feature;  // null: no msi.feature
};

std::wstring TempPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name;
}

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::shared_ptr<StatusLogic> LogicWith(const std::vector<Record>& records, std::map<std::wstring, int> states,
                                       const std::wstring& path) {
  auto logic = std::make_shared<StatusLogic>();
  auto options = std::make_shared<OptionsProcessor>(L"--quiet --status \"" + path + L"\"");
  options->Add(std::make_shared<UninstallOptionsProvider>());
  logic->SetOptions(options);
  for (const Record& record : records) {
    auto unit = std::make_shared<DezudororoInstaller::SpecificationUnitImpl>();
    unit->SetProperty("id", record.id);
    if (record.feature != nullptr) unit->SetProperty("msi.feature", record.feature);
    logic->specification->Add(unit);
  }
  logic->expert = std::make_shared<StatesByFeature>(std::move(states));
  return logic;
}

TEST(StatusOperation, TheDocumentByteForByte) {
  const std::wstring path = TempPath(L"ruskel_status.json");
  const struct {
    const char* name;
    std::vector<Record> records;
    std::map<std::wstring, int> states;
    const char* document;
  } cases[] = {
      {"installed and not",
       {{L"product", nullptr}, {L"agentCore", L"Core"}, {L"registration", nullptr}, {L"Pellandor", L"Pell"}},
       {{L"Core", 2}, {L"Pell", 1}},
       "{\n\t\"components\" : \n\t[\n\t\t{\n\t\t\t\"installed\" : true,\n\t\t\t\"name\" : \"agentCore\"\n\t\t},\n"
       "\t\t{\n\t\t\t\"installed\" : false,\n\t\t\t\"name\" : \"Pellandor\"\n\t\t}\n\t]\n}\n"},
      {"no component", {{L"product", nullptr}}, {}, "null\n"},
      {"a shared feature and a non-ASCII id",
       {{L"caf\x00e9", L"Core"}, {L"second", L"Core"}},
       {{L"Core", 2}},
       "{\n\t\"components\" : \n\t[\n\t\t{\n\t\t\t\"installed\" : true,\n\t\t\t\"name\" : \"caf\\u00e9\"\n\t\t},\n"
       "\t\t{\n\t\t\t\"installed\" : true,\n\t\t\t\"name\" : \"second\"\n\t\t}\n\t]\n}\n"},
  };
  for (const auto& c : cases) {
    // A longer older file: only the new document stays.
    std::ofstream(std::filesystem::path(path), std::ios::binary) << std::string(4096, 'x');
    StatusOperation operation(LogicWith(c.records, c.states, path));
    EXPECT_EQ(operation.GetName(), "StatusOperation");
    ruskel_test::NoHandler handler;
    operation.Execute(handler);
    EXPECT_EQ(ReadAll(path), c.document) << c.name;
  }
  DeleteFileW(path.c_str());
}

TEST(StatusOperation, AFileThatCannotBeCreatedPassesTheOpenError) {
  const std::wstring path = TempPath(L"ruskel_no_such_folder\\status.json");
  StatusOperation operation(LogicWith({{L"agentCore", L"Core"}}, {{L"Core", 2}}, path));
  ruskel_test::NoHandler handler;
  try {
    operation.Execute(handler);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), 0x025E000Au);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path)));
}

}  // namespace
