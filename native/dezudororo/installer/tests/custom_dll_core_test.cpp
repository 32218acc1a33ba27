#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dezudororo/applications/include/install/custom_dll_core/property.h"
#include "dezudororo/applications/include/install/custom_dll_core/installer_ui.h"

namespace {

std::uint32_t CodeOf(void (*body)()) {
  try {
    body();
  } catch (const Common::Error& error) {
    return Common::Error::GetCode(error);
  }
  return 0;
}

TEST(CustomDllCore, PropertyValueCastTable) {
  using AppBackupInstall::Detail::PropertyValueCast;
  EXPECT_EQ(PropertyValueCast<std::wstring>(true), L"1");
  EXPECT_EQ(PropertyValueCast<std::wstring>(false), L"0");
  EXPECT_TRUE(PropertyValueCast<bool>(std::wstring(L"1")));
  EXPECT_FALSE(PropertyValueCast<bool>(std::wstring(L" 0")));
  EXPECT_EQ(PropertyValueCast<int>(std::wstring(L"42")), 42);
  for (const wchar_t* text : {L"true", L"2", L"1 ", L"", L"01x"}) {
    try {
      PropertyValueCast<bool>(std::wstring(text));
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const Common::Error& error) {
      EXPECT_EQ(Common::Error::GetCode(error), AppBackupInstall::kInternalErrorCode) << text;
      EXPECT_EQ(Common::Error::ToString(error), L"An internal error.");
    }
  }
}

TEST(CustomDllCore, InstallHandleOutsideAHandlerRaises) {
  EXPECT_EQ(CodeOf([] { AppBackupInstall::InstallHandle(); }), AppBackupInstall::kInternalErrorCode);
  EXPECT_EQ(CodeOf([] { GetInstallerUIForCurrentHandle(); }), AppBackupInstall::kInternalErrorCode);
}

TEST(CustomDllCore, TestProgramWithoutTheResource) {
  EXPECT_EQ(CodeOf([] { AppBackupInstall::GetComponentGuid(); }), AppBackupInstall::kInternalErrorCode);
  EXPECT_EQ(CodeOf([] { AppBackupInstall::LoadStringResource("absent"); }),
            AppBackupInstall::kBrokenPackageErrorCode);
}

class FakeInformer : public CustomActionFramework::Informer {
 public:
  explicit FakeInformer(bool enabled) : enabled_(enabled) {}
  void SendMessage(const std::wstring& text) override { sent.push_back(text); }
  void ReportError(const Common::Error&) override {}
  void ReportFatalError(const Common::Error& error) override { fatal.push_back(error); }
  void ReportMessage(const std::wstring&) override {}
  void ReportFilesInUse(const std::wstring&) override {}
  void ReportRequiredServices(const std::wstring&) override {}
  void AskUser(const std::wstring& caption, const std::wstring& text, std::int32_t flags) override {
    asked.push_back(caption + L"|" + text + L"|" + std::to_wstring(flags));
  }
  std::int32_t GetLastResult() override { return 6; }
  bool IsEnabled() override { return enabled_; }

  std::vector<std::wstring> sent;
  std::vector<std::wstring> asked;
  std::vector<Common::Error> fatal;

 private:
  bool enabled_;
};

TEST(InstallerUI, AsksOnlyWhileEnabledAndForwardsTheRest) {
  for (bool enabled : {false, true}) {
    auto informer = std::make_unique<FakeInformer>(enabled);
    FakeInformer& seen = *informer;
    DezudororoInstallerUI ui(1, std::move(informer));
    EXPECT_EQ(ui.Ask(L"Go on?", 4, 2), enabled ? 6 : 2);
    EXPECT_EQ(seen.asked, enabled ? std::vector<std::wstring>{L"|Go on?|4"} : std::vector<std::wstring>{});
    ui.Notify(L"note");
    EXPECT_EQ(seen.sent, std::vector<std::wstring>{L"note"});
    ui.ReportFatalError(Common::MakeError(COMMON_ERROR_SITE, 0x1234));
    ASSERT_EQ(seen.fatal.size(), 1u);
    EXPECT_EQ(Common::Error::GetCode(seen.fatal[0]), 0x1234u);
  }
}

}  // namespace
