// The files collector in sessions over real packages: the newer package installed with three of its
// features (then one added, one removed, one reinstalled and one staying), versioned files placed on disk, a
// target folder longer than 259 characters, and the older product it upgrades installed beside it, whose
// catalogue browser is unregistered at the loopback peer (on a free port: the agent's fixed port lies in the
// range the system hands out to other programs' sockets). Wine's installer ends the
// feature enumeration of an installed product at once, so the older product's feature states come from a
// fake of that one call; its package and component paths are the installer's own.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/format.h"
#include "frame/tests/support.h"
#include "golvane/agent_api.h"
#include "golvane/tests/backend_peer.h"
#include "inst_supp/msi_supp/custom_actions/locked_files/files_collector.h"
#include "testing/msi/forwarding_win_api.h"
#include "testing/msi/lines_tracer.h"
#include "testing/msi/installer_run.h"
#include "testing/msi/session.h"

namespace {

using inst_supp_test::Lines;
using inst_supp_test::LinesTracer;
using LockedFiles::FileSet;

const inst_supp_test::Package& Newer() {
  static const inst_supp_test::Package package =
      inst_supp_test::TestPackage(L"locked_files_collector.msi", COLLECTOR_PRODUCT_CODE);
  return package;
}
const inst_supp_test::Package& Older() {
  static const inst_supp_test::Package package =
      inst_supp_test::TestPackage(L"locked_files_collector_old.msi", OLD_PRODUCT_CODE);
  return package;
}

void InstallKept(const inst_supp_test::Package& package, const std::wstring& properties) {
  const frame_test::Finished run = frame_test::Run(L"msiexec.exe /i \"" + package.path + L"\" /qn " + properties);
  ASSERT_EQ(run.exit_code, 0u) << run.output;
}

std::wstring InstallFolder() {
  wchar_t folder[MAX_PATH] = {};
  GetEnvironmentVariableW(L"ProgramW6432", folder, MAX_PATH);
  return std::wstring(folder) + L"\\dirlink-locked-files\\";
}

// The lower-cased full paths of the names in the folder.
FileSet In(const std::wstring& folder, const std::vector<const wchar_t*>& names) {
  FileSet paths;
  for (const wchar_t* name : names) paths.insert(Common::ToLower(folder + name));
  return paths;
}

// The collector of a session, and the unregistration as the DLL makes it, sent to the peer's port.
struct Collector {
  explicit Collector(MSIHANDLE install, std::shared_ptr<MsiApi::WinApi> api = MsiApi::CreateWinApi())
      : collector(tracer, std::move(api), std::make_shared<CustomActionFramework::CMDProperties>(install), install,
                  [] {
                    RegistrationRestApi::AgentApi agent({LockedFiles::kCatalogueBrowserHost, BackendPeer::PlainPort(),
                                                         false},
                                                        LockedFiles::kCatalogueBrowserService);
                    return agent.RemoveRegistration(RegistrationOptions{}).status;
                  }) {}
  std::shared_ptr<LinesTracer> tracer = std::make_shared<LinesTracer>();
  LockedFiles::FilesCollectorImpl collector;
};

// The installer with one installed feature left unchanged as Windows reports it (action unknown); Wine's
// installer answers the installed state there.
class UnchangedFeatureApi final : public inst_supp_test::ForwardingWinApi {
 public:
  explicit UnchangedFeatureApi(std::wstring feature) : feature_(std::move(feature)) {}
  UINT GetFeatureState(MSIHANDLE install, const std::wstring& feature, INSTALLSTATE* installed,
                       INSTALLSTATE* action) override {
    const UINT result = real_.GetFeatureState(install, feature, installed, action);
    if (feature == feature_ && *installed == INSTALLSTATE_LOCAL) *action = INSTALLSTATE_UNKNOWN;
    return result;
  }

 private:
  std::wstring feature_;
};

class CollectorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_supp_test::RemoveIfInstalled(Newer());
    inst_supp_test::RemoveIfInstalled(Older());
  }
  static void TearDownTestSuite() { SetUpTestSuite(); }
  void Place(const wchar_t* source, const wchar_t* name) {
    const std::wstring target = InstallFolder() + name;
    ASSERT_TRUE(CopyFileW((frame_test::ProgramFolder() + L"\\" + source).c_str(), target.c_str(), FALSE));
    placed_.push_back(target);
  }
  void TearDown() override {
    for (const std::wstring& file : placed_) DeleteFileW(file.c_str());
  }
  std::vector<std::wstring> placed_;
};

TEST_F(CollectorTest, FeaturesAddedRemovedStayingAndReinstalled) {
  InstallKept(Newer(), L"ADDLOCAL=Removed,Staying,Reinstalled");
  Place(L"locked_files_v2.dll", L"newer.dll");   // package 1.0.0.0: newer on disk
  Place(L"locked_files_v2.dll", L"older.dll");   // package 3.0.0.0: older on disk
  Place(L"locked_files_v1230.dll", L"equal.dll");  // package 1.2.3
  Place(L"locked_files_plain.dll", L"plain.dll");  // no version resource
  const std::wstring folder = InstallFolder();
  const FileSet added = In(folder, {L"newer.dll", L"older.dll", L"equal.dll", L"missing.dll", L"plain.dll",
                                    L"notes.txt", L"quistel.dll"});
  struct Case {
    const wchar_t* mode;
    FileSet checked;
  };
  const Case cases[] = {
      {L"", In(folder, {L"older.dll", L"plain.dll", L"notes.txt", L"removed.txt"})},
      {L"AMUS", In(folder, {L"newer.dll", L"older.dll", L"equal.dll", L"plain.dll", L"notes.txt", L"removed.txt"})},
      {L"emus", In(folder, {L"older.dll", L"equal.dll", L"plain.dll", L"notes.txt", L"removed.txt"})},
  };
  for (const Case& c : cases) {
    inst_supp_test::Session session(Newer().path,
                                    {{L"ADDLOCAL", L"Added"}, {L"REMOVE", L"Removed"}, {L"REINSTALL", L"Reinstalled"}});
    Collector run(session.handle(), std::make_shared<UnchangedFeatureApi>(L"Staying"));
    FileSet checked{L"c:\\kept.dll"}, recorded;
    run.collector.GetFilesOfActiveInstallation(c.mode, checked, recorded);
    FileSet expected = c.checked;
    expected.insert(L"c:\\kept.dll");
    EXPECT_EQ(checked, expected) << c.mode;
    EXPECT_EQ(recorded, added) << c.mode;
    const std::wstring scope = L"FilesCollectorImpl::GetFilesOfActiveInstallation: ";
    const Lines head = {scope + L"started.", scope + L"totalFeaturesCount = 4",
                        scope + L"Features involved in the installation:", scope + L"  - Added (Add)",
                        scope + L"  - Removed (Remove)", scope + L"  - Staying (Stay installed)",
                        scope + L"componentsCount = 13"};
    ASSERT_GE(run.tracer->lines.size(), head.size());
    EXPECT_EQ(Lines(run.tracer->lines.begin(), run.tracer->lines.begin() + head.size()), head);
    EXPECT_TRUE(run.tracer->Has(scope + L"checkedFilesCount = " + std::to_wstring(expected.size())));
  }
  inst_supp_test::RemoveIfInstalled(Newer());
}

TEST_F(CollectorTest, ATargetFolderLongerThan259Characters) {
  std::wstring folder = L"C:\\";
  for (int level = 0; level < 3; ++level) folder += std::wstring(90, static_cast<wchar_t>(L'a' + level)) + L"\\";
  ASSERT_GT(folder.size(), 259u);
  inst_supp_test::Session session(Newer().path, {{L"INSTALLDIR", folder}, {L"ADDLOCAL", L"Added"}});
  Collector run(session.handle());
  FileSet checked, recorded;
  run.collector.GetFilesOfActiveInstallation(L"", checked, recorded);
  EXPECT_TRUE(checked.contains(Common::ToLower(folder + L"notes.txt")));
  EXPECT_TRUE(recorded.contains(Common::ToLower(folder + L"missing.dll")));
}

// The installer with one product's feature list in place of the enumeration Wine ends at once.
class FeatureListApi final : public inst_supp_test::ForwardingWinApi {
 public:
  FeatureListApi(std::wstring product, std::vector<std::wstring> features)
      : product_(std::move(product)), features_(std::move(features)) {}
  UINT EnumFeatures(const std::wstring& product, DWORD index, std::wstring& feature, std::wstring& parent) override {
    if (product != product_) return real_.EnumFeatures(product, index, feature, parent);
    if (index >= features_.size()) return ERROR_NO_MORE_ITEMS;
    feature = features_[index];
    parent.clear();
    return ERROR_SUCCESS;
  }
  INSTALLSTATE QueryFeatureState(const std::wstring& product, const std::wstring& feature) override {
    return product == product_ ? INSTALLSTATE_LOCAL : real_.QueryFeatureState(product, feature);
  }

 private:
  std::wstring product_;
  std::vector<std::wstring> features_;
};

TEST_F(CollectorTest, UpgradedProductsKeyFilesAndTheCatalogueBrowser) {
  InstallKept(Older(), L"");
  const std::wstring folder = InstallFolder();
  BackendPeer::Answer({{"DELETE /api/zazavir_izodoro/registration", {200, "{}"}}});
  {
    // The trailing ";" gives an empty code, skipped with its line.
    inst_supp_test::Session session(Newer().path, {{L"OLDPRODUCTS", std::wstring(OLD_PRODUCT_CODE) + L";"}});
    Collector run(session.handle(), std::make_shared<FeatureListApi>(OLD_PRODUCT_CODE, Lines{L"OldMain"}));
    FileSet checked{L"c:\\kept.dll"};
    run.collector.GetFilesOfUpgradableProducts(checked, In(folder, {L"notes.txt"}));
    FileSet expected = In(folder, {L"oldkey.txt", L"zazavir_izodoro.exe"});
    expected.insert(L"c:\\kept.dll");
    EXPECT_EQ(checked, expected);
    const std::wstring scope = L"FilesCollectorImpl::GetFilesOfUpgradableProducts: ";
    const Lines& lines = run.tracer->lines;
    std::wstring all;
    for (const std::wstring& line : lines) all += line + L"\n";
    ASSERT_EQ(lines.size(), 11u) << all;
    EXPECT_EQ(lines[1], scope + L"productCode = " + OLD_PRODUCT_CODE);
    EXPECT_TRUE(lines[2].starts_with(scope + L"localPackagePath = ")) << lines[2];
    EXPECT_EQ(Lines(lines.begin() + 3, lines.begin() + 6),
              (Lines{scope + L"totalFeaturesCount = 1", scope + L"installedComponentsCount = 4",
                     scope + L"Unregister of zazavir_izodoro was finished with result: 200"}));
    EXPECT_EQ(lines[6], scope + L"productCode = ");
    EXPECT_EQ(lines[7], scope + L"Something is wrong. This upgraded product is skipped.");
    EXPECT_EQ(lines.rbegin()[1], scope + L"checkedFilesCount = 3");
  }
  const std::vector<Json::Value> requests = BackendPeer::Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"].asString(), "DELETE");
  EXPECT_EQ(requests[0]["target"].asString(), "/api/zazavir_izodoro/registration");
  EXPECT_EQ(requests[0]["body"].asString(), "{\"skip_vexmor_registration\":false}\n");

  // Without the agent the unregistration only logs.
  BackendPeer::Stop();
  {
    inst_supp_test::Session session(Newer().path, {{L"OLDPRODUCTS", OLD_PRODUCT_CODE}});
    Collector run(session.handle(), std::make_shared<FeatureListApi>(OLD_PRODUCT_CODE, Lines{L"OldMain"}));
    FileSet checked;
    run.collector.GetFilesOfUpgradableProducts(checked, {});
    EXPECT_EQ(checked, In(folder, {L"oldkey.txt", L"zazavir_izodoro.exe", L"notes.txt"}));
    const std::wstring line =
        L"FilesCollectorImpl::GetFilesOfUpgradableProducts: Unregister of zazavir_izodoro was skipped due to:";
    EXPECT_TRUE(run.tracer->Has(line));
  }
  inst_supp_test::RemoveIfInstalled(Older());
}

}  // namespace
