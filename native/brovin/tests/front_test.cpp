// The front of brovin's actions in this process, over sessions and package files of its 32-bit test package:
// fetches and updates, the open by path, the related-product, upgrade-mode and reboot queries, the composed
// action's lines and the property objects, the line length of the older style and the exports' frame.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/error.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action/impl/action_logic.h"
#include "inst_supp/msi_supp/custom_action/impl/properties.h"
#include "inst_supp/msi_supp/custom_action_framework/export_guard.h"
#include "inst_supp/msi_supp/fetch.h"
#include "inst_supp/msi_supp/installed_products.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "testing/folders.h"
#include "testing/msi/session.h"
#include "testing/thrown.h"

namespace {

using Lines = std::vector<std::string>;

std::wstring SessionPackage() { return native_testing::ProgramFolder() + L"\\brovin_session.msi"; }

// A session naming the process's store, as every session of one process must.
std::unique_ptr<inst_supp_test::Session> OpenSession() {
  return std::make_unique<inst_supp_test::Session>(
      SessionPackage(), std::vector<std::pair<std::wstring, std::wstring>>{
                            {ca_data::kAnnouncedProperty, inst_supp_test::ProcessStore()}},
      false);
}

std::vector<std::string> g_assertions;
void RecordAssertion(int, std::uint32_t, std::uint32_t, const char* text) { g_assertions.emplace_back(text); }

bool Asserted(const std::string& expression) {
  for (const std::string& text : g_assertions) {
    if (text.find(expression) != std::string::npos) return true;
  }
  return false;
}

TEST(Fetch, StatementsSelectFetchColumnsThenKeys) {
  struct Case {
    std::unique_ptr<Fetch> fetch;
    const wchar_t* select;
    const wchar_t* update;
  };
  Case cases[] = {
      {std::make_unique<FeaturesFetch>(),
       L"SELECT `Feature`,`Feature_Parent`,`Title`,`Description`,`Display`,`Level`,`Directory_`,`Attributes`,"
       L"`Feature` FROM `Feature` WHERE `Level`<>0",
       L"UPDATE `Feature` SET `Feature`=?,`Feature_Parent`=?,`Title`=?,`Description`=?,`Display`=?,`Level`=?,"
       L"`Directory_`=?,`Attributes`=? WHERE `Feature`=?"},
      {std::make_unique<RestrictionsFetch>(),
       L"SELECT `Feature`,`Binary`,`Entry`,`Text`,`Feature`,`Binary`,`Entry`,`Text` FROM `FeatureRestriction`",
       L"UPDATE `FeatureRestriction` SET `Feature`=?,`Binary`=?,`Entry`=?,`Text`=? WHERE `Feature`=? AND "
       L"`Binary`=? AND `Entry`=? AND `Text`=?"},
      {std::make_unique<ShortcutsFetch>(),
       L"SELECT `Shortcut`,`Directory_`,`Name`,`Component_`,`Target`,`Arguments`,`Description`,`Hotkey`,`Icon_`,"
       L"`IconIndex`,`ShowCmd`,`WkDir`,`Shortcut` FROM `Shortcut`",
       nullptr},
      {std::make_unique<FileFetch>(), L"SELECT `FileName`,`File` FROM `File`",
       L"UPDATE `File` SET `FileName`=? WHERE `File`=?"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(c.fetch->SelectText(), c.select);
    if (c.update != nullptr) EXPECT_EQ(c.fetch->UpdateText(), c.update);
  }
}

TEST(Fetch, SelectSkipsLevelZeroAndUpdateWritesRowsBackByTheirKeys) {
  const std::wstring copy = native_testing::TempFolder() + L"\\brovin_fetch_copy.msi";
  ASSERT_TRUE(CopyFileW(SessionPackage().c_str(), copy.c_str(), FALSE));
  {
    msiquery database(0);
    database.Open(copy, false);
    Features features;
    ASSERT_TRUE(features.Select(database));
    ASSERT_EQ(features.Count(), 1u);
    ASSERT_EQ(features.Row(0).size(), 8u);
    EXPECT_EQ(features.Row(0)[0], L"Main");
    EXPECT_EQ(features.Row(0)[2], L"Main feature");
    features.Row(0)[2] = L"Renamed";
    EXPECT_TRUE(features.Update(database));
  }
  msidb database(0);
  database.Open(copy, true);
  FeaturesFetch features;
  features.Select(database);
  ASSERT_EQ(features.Count(), 1u);
  EXPECT_EQ(features.Row(0)[2], L"Renamed");
  EXPECT_EQ(features.Row(0)[5], L"1");
  FileFetch files;
  files.Select(database);
  ASSERT_EQ(files.Count(), 1u);
  ASSERT_EQ(files.Row(0).size(), 1u);
  EXPECT_EQ(files.Row(0)[0].substr(files.Row(0)[0].find(L'|') + 1), L"brovin.dll");
  // Past the rows: the assertion, and no values.
  g_assertions.clear();
  const auto previous = Common::SetAssertEventHandler(&RecordAssertion);
  EXPECT_TRUE(files.Row(1).empty());
  Common::SetAssertEventHandler(previous);
  EXPECT_TRUE(Asserted("RowIndex<m_Fetch.size()"));
  database.Close();
  DeleteFileW(copy.c_str());
}

TEST(Fetch, AMissingTableIsTheOpenViewError) {
  msidb database(0);
  database.Open(SessionPackage(), true);
  RestrictionsFetch restrictions;
  EXPECT_THROW(restrictions.Select(database), msier::query_openview);
  // Nothing fetched, nothing to write.
  EXPECT_TRUE(restrictions.Update(database));
}

TEST(OpenByPath, AMissingFileRaisesTheSystemErrorAndKeepsNoHandle) {
  auto session = OpenSession();
  msidb database(session->handle());
  const std::wstring missing = native_testing::TempFolder() + L"\\no-such-package.msi";
  UINT code = 0;
  try {
    database.Open(missing, true);
  } catch (const msier::system& error) {
    code = error.code();
  }
  EXPECT_NE(code, 0u);
  EXPECT_TRUE(inst_supp_test::HasLine(session->TakeLines(), "ERROR: MsiDatabase: path=" + Common::WideToUtf8(missing) +
                                                                 ", hDB=0, err = " + std::to_string(code)));
  // Asked again, it opens.
  database.Open(SessionPackage(), true);
  FileFetch files;
  files.Select(database);
  EXPECT_EQ(files.Count(), 1u);
}

TEST(InstalledProducts, NoRelatedProductGivesTheEmptyCode) {
  auto session = OpenSession();
  std::wstring product = L"unset";
  DetectInstalledProduct(session->handle(), L"{0B5E7D21-9C4A-4F36-8E12-3A6D9F0C7B58}", product);
  EXPECT_EQ(product, L"");
  EXPECT_EQ(session->TakeLines(),
            (Lines{"TAVRIX:DetectInstalledProduct: operation started with upgrade code "
                   "'{0B5E7D21-9C4A-4F36-8E12-3A6D9F0C7B58}'",
                   "TAVRIX:DetectInstalledProduct: MsiEnumRelatedProductsW return error code '259'"}));
}

TEST(InstalledProducts, UpgradeModeIsExactlyOne) {
  auto session = OpenSession();
  struct Case {
    const wchar_t* stored;  // null: removed
    bool upgrade;
  } cases[] = {{L"1", true}, {L"01", false}, {L" 1", false}, {L"true", false}, {L"", false}, {nullptr, false}};
  for (const Case& c : cases) {
    {
      std::unique_ptr<CustomActionData> store(CustomActionData::Open(session->handle(), GUID{}));
      ASSERT_NE(store, nullptr);
      if (c.stored != nullptr) {
        store->SetProperty(L"UPGRADE_MODE", c.stored);
      } else {
        store->RemoveProperty(L"UPGRADE_MODE");
      }
    }
    session->TakeLines();
    EXPECT_EQ(dorvik::IsUpgradeMode(session->handle()), c.upgrade) << (c.stored ? c.stored : L"(none)");
    const std::string value = c.stored != nullptr ? Common::WideToUtf8(c.stored) : "";
    EXPECT_EQ(session->TakeLines(), (Lines{"TAVRIX:dorvik::IsUpgradeMode: open custom action...",
                                           "TAVRIX:dorvik::IsUpgradeMode: open custom action... ok",
                                           "TAVRIX:dorvik::IsUpgradeMode: UPGRADE_MODE = '" + value + "'"}));
  }
}

// The RunOnce marker in the 64-bit view, as the query reads it.
void SetMarker(std::size_t bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, msi_api::kRunOnceKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::vector<BYTE> data(bytes, 1);
  EXPECT_EQ(RegSetValueExW(key, msi_api::kRebootRequiredValue, 0, REG_BINARY, data.data(), static_cast<DWORD>(bytes)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void RemoveMarker() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, msi_api::kRunOnceKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != 0) return;
  RegDeleteValueW(key, msi_api::kRebootRequiredValue);
  RegCloseKey(key);
}

TEST(RebootQuery, TheModeOrASmallMarker) {
  RemoveMarker();
  const std::string exists = "TAVRIX:msi_api::reboot(hInstall): value '*___MsiRebootRequired___' exists in regpath "
                             "'Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce'.";
  const std::string missing =
      "TAVRIX:msi_api::reboot(hInstall): value '*___MsiRebootRequired___' does not exists in regpath "
      "'Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce'.";
  const std::string not_set =
      "TAVRIX:msi_api::reboot(hInstall): MSIRUNMODE_REBOOTATEND is not set. Searching the registry.";
  struct Case {
    std::size_t marker;  // bytes; 0: none
    bool pending;
    std::string last;
  } cases[] = {{0, false, missing}, {4, true, exists}, {8, true, exists}, {9, false, missing}};
  for (const Case& c : cases) {
    auto session = OpenSession();
    if (c.marker != 0) SetMarker(c.marker);
    EXPECT_EQ(msi_api::reboot(session->handle()), c.pending) << c.marker;
    EXPECT_EQ(session->TakeLines(), (Lines{"TAVRIX:msi_api::reboot(hInstall): Started", not_set, c.last})) << c.marker;
    RemoveMarker();
  }
  auto session = OpenSession();
  ASSERT_EQ(MsiSetMode(session->handle(), MSIRUNMODE_REBOOTATEND, TRUE), 0u);
  EXPECT_TRUE(msi_api::reboot(session->handle()));
  EXPECT_EQ(session->TakeLines(), (Lines{"TAVRIX:msi_api::reboot(hInstall): Started",
                                         "TAVRIX:msi_api::reboot(hInstall): MSIRUNMODE_REBOOTATEND is already set."}));
}

// A command that traces one line, made by a factory that may throw instead.
class LineCommand final : public CustomAction::Command {
 public:
  explicit LineCommand(std::shared_ptr<CustomAction::Tracer> tracer) : tracer_(std::move(tracer)) {}
  void Execute() override { CustomAction::TraceLine(*tracer_, "the command ran"); }

 private:
  std::shared_ptr<CustomAction::Tracer> tracer_;
};

class LineFactory final : public CustomAction::CommandFactory {
 public:
  LineFactory(std::shared_ptr<CustomAction::Tracer> tracer, bool fail) : tracer_(std::move(tracer)), fail_(fail) {}
  std::unique_ptr<CustomAction::Command> CreateCommand() override {
    if (fail_) throw Common::MakeError(COMMON_ERROR_SITE, CustomAction::kInternalErrorCode);
    return std::make_unique<LineCommand>(tracer_);
  }

 private:
  std::shared_ptr<CustomAction::Tracer> tracer_;
  bool fail_;
};

TEST(Composition, TheActionsLinesGoBehindItsNameIntoTheInstallerLog) {
  auto session = OpenSession();
  const std::shared_ptr<CustomAction::Tracer> tracer = CustomAction::MakeActionTracer(session->handle(), L"Probe");
  LineFactory factory(tracer, false);
  EXPECT_EQ(CustomAction::RunActionLogic(tracer, factory), 0u);
  EXPECT_EQ(session->TakeLines(), (Lines{"Probe: started", "Probe: execution started", "Probe: the command ran",
                                         "Probe: completed successfully"}));

  LineFactory failing(tracer, true);
  EXPECT_EQ(CustomAction::RunActionLogic(tracer, failing), static_cast<UINT>(ERROR_INSTALL_FAILURE));
  const Lines lines = session->TakeLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Probe: started");
  EXPECT_EQ(lines[1], "Probe: execution started");
  EXPECT_TRUE(lines[2].starts_with("Probe: an error has been thrown:\n\n")) << lines[2];
  EXPECT_NE(lines[2].find("Error 0xdc0017"), std::string::npos) << lines[2];

  int value = 0;
  CustomAction::CheckRequired(&value, Common::MakeError(COMMON_ERROR_SITE, 1), *tracer, "F", "p.get()");
  const Common::Error error = native_testing::Thrown([&] {
    CustomAction::CheckRequired(nullptr, Common::MakeError(COMMON_ERROR_SITE, CustomAction::kInternalErrorCode),
                                *tracer, "Tavrix::Restore::Restore", "CADataFactoryValue.get()");
  });
  EXPECT_EQ(Common::Error::GetCode(error), CustomAction::kInternalErrorCode);
  EXPECT_EQ(session->TakeLines(), (Lines{"Probe: Tavrix::Restore::Restore: CADataFactoryValue.get() is false"}));

  // The data factory's objects write into the file store, behind no prefix.
  CustomAction::MsiCADataFactory data(tracer, session->handle(), GUID{});
  data.CreateInput()->SetProperty(L"composed", L"yes");
  EXPECT_TRUE(inst_supp_test::HasLine(session->TakeLines(), "Custom action data for input created successfully"));
  std::unique_ptr<CustomActionData> store(CustomActionData::Open(session->handle(), GUID{}));
  std::wstring stored;
  EXPECT_TRUE(store->GetProperty(L"composed", stored));
  EXPECT_EQ(stored, L"yes");
}

TEST(Properties, ObjectsOverTheSessionsProperties) {
  auto session = OpenSession();
  auto factory = std::make_shared<CustomAction::MsiPropertyFactory>();
  CustomAction::MsiProperties properties(std::make_shared<CustomAction::CMDProperties>(session->handle()), factory);
  properties.SetProperty(CustomAction::PropertyImpl(L"BROVIN_NAME", L""));
  properties.SetProperty(CustomAction::PropertyImpl(L"BROVIN_OTHER", L"value"));
  EXPECT_EQ(properties.GetProperty(L"BROVIN_OTHER")->GetValue(), L"value");
  EXPECT_EQ(properties.GetProperty(L"BROVIN_OTHER")->GetName(), L"BROVIN_OTHER");
  EXPECT_EQ(properties.GetProperty(L"BROVIN_NAME")->GetValue(), L"");
  EXPECT_EQ(properties.GetProperty(L"NO_SUCH_PROPERTY")->GetValue(), L"");

  // The refusals: the codes without texts.
  CustomAction::MsiProperties closed(std::make_shared<CustomAction::CMDProperties>(0), factory);
  struct Case {
    const char* label;
    std::function<void()> call;
    std::uint32_t code;
  } cases[] = {
      {"no storage", [&] { CustomAction::MsiProperties(nullptr, factory); }, 0xDC0017},
      {"no factory",
       [&] { CustomAction::MsiProperties(std::make_shared<CustomAction::CMDProperties>(0), nullptr); }, 0xDC0017},
      {"empty name", [] { CustomAction::PropertyImpl(L"", L"v"); }, 0xDC0017},
      {"failed read", [&] { closed.GetProperty(L"A"); }, 0xDC0018},
      {"failed write", [&] { closed.SetProperty(CustomAction::PropertyImpl(L"A", L"b")); }, 0xDC0019},
  };
  for (const Case& c : cases) {
    const Common::Error error = native_testing::Thrown(c.call);
    EXPECT_EQ(Common::Error::GetCode(error), c.code) << c.label;
    EXPECT_EQ(Common::FormatErrorChain(error).find(L"internal error"), std::wstring::npos) << c.label;
  }
}

TEST(OlderStyle, ALineOf2048CharactersIsDropped) {
  auto session = OpenSession();
  const std::wstring fits(2047 - 7, L'x');
  msi_api::logf(session->handle(), L"TAVRIX:%s", fits.c_str());
  msi_api::logf(session->handle(), L"TAVRIX:%s", (fits + L"y").c_str());
  msi_api::logf(session->handle(), L"TAVRIX:%s", L"after");
  const Lines lines = session->TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 2047u);
  EXPECT_EQ(lines[1], "TAVRIX:after");
}

TEST(ExportFrame, AnEscapingExceptionIsOneLineInTheActionsStyle) {
  using CustomActionFramework::ExportBody;
  using CustomActionFramework::RunGuardedExport;
  auto session = OpenSession();
  const ExportBody throwing = [](MSIHANDLE) -> UINT { throw std::runtime_error("boom"); };
  EXPECT_EQ(RunGuardedExport(session->handle(), L"TAVRIX:Older", ERROR_INSTALL_FAILURE, throwing),
            static_cast<UINT>(ERROR_INSTALL_FAILURE));
  EXPECT_EQ(RunGuardedExport(session->handle(), L"Traced", ERROR_SUCCESS, throwing), 0u);
  const ExportBody query = [](MSIHANDLE) -> UINT { throw msier::query_execute(1627, L"SELECT 1", L""); };
  EXPECT_EQ(RunGuardedExport(session->handle(), L"Traced", ERROR_INSTALL_FAILURE, query),
            static_cast<UINT>(ERROR_INSTALL_FAILURE));
  const ExportBody fine = [](MSIHANDLE) -> UINT { return 7; };
  EXPECT_EQ(RunGuardedExport(session->handle(), L"Traced", ERROR_INSTALL_FAILURE, fine), 7u);
  EXPECT_EQ(session->TakeLines(),
            (Lines{"TAVRIX:Older: unexpected exception: boom", "Traced: unexpected exception: boom",
                   "Traced: unexpected exception: ExecQuery: MsiViewExecute(query=SELECT 1), res=1627), "
                   "(ErrMessage="}));
}

}  // namespace
