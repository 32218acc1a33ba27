// The uninstall wizard removing the uninstall model's test package Tessavin64.msi ("Pellandor") through Wine's
// installer, run modally over the delivered specification (in the archive): the action's reports answered over
// the wizard's dialogs and message box, the outcomes' pages and result codes, cancelling during the removal, and
// the uninstall password checked by the protection service's peer on 127.0.0.1:6109. A timer of the window
// thread plays the user.
#include <winsock2.h>
#include <windows.h>
#include <msi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "common/translate.h"
#include "dezudororo/common/http/include/http/curl_transport.h"
#include "dezudororo/installer/applications/common/logic/installation_result_handler.h"
#include "dezudororo/installer/applications/common/logic/tests/uninstall_test_kit.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/uninstall_wizard_base.h"
#include "dezudororo/installer/domain/system/windows/tests/installed_packages.h"
#include "dezudororo/installer/impl/operations/operation.h"
#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/rest_api_client.h"
#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/tests/brakmoor_peer.h"
#include "ruskel/message_keys.h"
#include "widget_test_kit.h"

namespace {

using namespace HalbrinInstaller;

constexpr wchar_t kCode[] = L"{A3C5E7F9-1B2D-4F6A-8C0E-2A4C6E8A0B01}";

void WriteFile(const wchar_t* path, const std::string& text) {
  if (FILE* file = _wfopen(path, L"wb")) {
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
}

// The action's instructions for the next removal; the files of the one before are gone.
void Instruct(const std::string& result, const std::string& reports) {
  CreateDirectoryW(L"C:\\ruskel_action", nullptr);
  for (const wchar_t* name : {L"received.txt", L"answers.txt", L"holding.txt", L"release.txt"})
    DeleteFileW((std::wstring(L"C:\\ruskel_action\\") + name).c_str());
  WriteFile(L"C:\\ruskel_action\\result.txt", result);
  WriteFile(L"C:\\ruskel_action\\reports.txt", reports);
}

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

enum class AtHold { kNothing, kAsk, kClose, kSwitchLanguage };

// One removal: what the action is told, how the user answers, and what the wizard ends with.
struct Case {
  const char* name;
  std::string result;
  std::string reports;
  std::vector<INT_PTR> answers;  // the commands of the dialogs, in order (the cancel question too)
  AtHold at_hold;
  bool release_after_question;
  std::wstring page_text;  // the completed page's title or the error page's message
  std::uint32_t code;
  bool removed;  // the removal ran to its end
  std::vector<std::string> action_answers;
  std::vector<std::wstring> dialogs;  // the titles met
};

// What the driver saw.
struct Seen {
  std::vector<std::wstring> dialogs;  // titles; "box:" and its text for a message box
  std::wstring components;
  bool password_page = false;
  std::wstring final_text;
  bool switch_kept_the_run = false;  // a language change at the hold left the run and its page in place
};

UninstallWizardBase* g_wizard = nullptr;
const Case* g_case = nullptr;
std::vector<INT_PTR> g_answers;
Seen g_seen;
bool g_started = false;
bool g_held = false;
std::wstring g_password;
HWND g_answered_box = nullptr;

BOOL CALLBACK AnswerDialog(HWND window, LPARAM) {
  if (!IsWindowVisible(window) || g_answers.empty()) return TRUE;
  auto* dialog =
      dynamic_cast<InteractionDialog*>(reinterpret_cast<WTLUtils::Dialog*>(GetWindowLongPtrW(window, DWLP_USER)));
  if (dialog == nullptr || dialog->IsEnded()) return TRUE;
  g_seen.dialogs.push_back(dialog->GetTitleBand()->GetText());
  const INT_PTR answer = g_answers.front();
  g_answers.erase(g_answers.begin());
  if (answer == 0) {
    PostMessageW(window, WM_CLOSE, 0, 0);
  } else {
    dialog->OnCommand(static_cast<std::uint32_t>(answer), 0);
  }
  return FALSE;
}

// A standard message box over the wizard, made on the package's thread: answered with Retry.
BOOL CALLBACK AnswerBox(HWND window, LPARAM) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (window == g_answered_box || std::wstring(name) != L"#32770" ||
      GetWindow(window, GW_OWNER) != g_wizard->GetHandle() || GetDlgItem(window, IDRETRY) == nullptr)
    return TRUE;
  wchar_t text[256] = {};
  // A box met before its text is set is looked at again at the next tick.
  if (GetDlgItemTextW(window, 0xFFFF, text, 256) == 0) return TRUE;
  g_seen.dialogs.push_back(std::wstring(L"box:") + text);
  g_answered_box = window;
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDRETRY, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, IDRETRY)));
  return FALSE;
}

void CALLBACK Drive(HWND, UINT, UINT_PTR, DWORD) {
  UninstallWizardBase* wizard = g_wizard;
  if (wizard == nullptr || wizard->GetHandle() == nullptr) return;
  if (!EnumThreadWindows(GetCurrentThreadId(), &AnswerDialog, 0)) return;
  if (!EnumWindows(&AnswerBox, 0)) return;
  const WizardPage* current = wizard->GetWalker().Current();
  PageAntiTamperProtection* password = wizard->GetPasswordPage();
  if (current == password && !g_seen.password_page) {
    g_seen.password_page = true;
    const HWND box = password->GetPasswordBox()->GetNativeWindow();
    SetFocus(box);
    for (const wchar_t key : g_password) SendMessageW(box, WM_CHAR, key, 1);
    password->OnCommand(kNextCommand, 0);
    return;
  }
  PageUninstallComponents* components = wizard->GetComponentsPage();
  if (current == components && !g_started) {
    g_started = true;
    g_seen.components = components->GetListLabel()->GetText();
    components->GetButton(static_cast<std::int32_t>(kUninstallCommand))->RaiseCommand(kUninstallCommand, 0);
    return;
  }
  if (!g_held && g_case->at_hold != AtHold::kNothing && Exists(L"C:\\ruskel_action\\holding.txt")) {
    g_held = true;
    if (g_case->at_hold == AtHold::kSwitchLanguage) {
      const PageProgress* progress = wizard->GetProgressPage();
      // The running removal offers no language switch; one from elsewhere leaves the run as it is.
      const bool row_hidden = !wizard->GetTitleCorner()->GetLanguageRow()->IsShownInTree();
      SendMessageW(wizard->GetHandle(), kLanguageChangedMessage, 0, 0);
      g_seen.switch_kept_the_run = row_hidden && wizard->IsOperationRunning() && wizard->GetProgressPage() == progress &&
                                   wizard->GetWalker().Current() == progress;
      WriteFile(L"C:\\ruskel_action\\release.txt", "go");
      return;
    }
    if (g_case->at_hold == AtHold::kClose) {
      g_wizard = nullptr;  // ends without anything further
      PostMessageW(wizard->GetHandle(), WM_CLOSE, 0, 0);
      return;
    }
    wizard->RequestClose();  // the question, answered by a later tick
    if (g_case->release_after_question) WriteFile(L"C:\\ruskel_action\\release.txt", "go");
    return;
  }
  // A flow started again after a language change would wait on its components page for ever.
  if (g_held && g_case->at_hold == AtHold::kSwitchLanguage && current == components) {
    g_wizard = nullptr;
    PostMessageW(wizard->GetHandle(), WM_CLOSE, 0, 0);
    return;
  }
  if (wizard->IsFinished() && !wizard->IsOperationRunning()) {
    g_seen.final_text = current == wizard->GetErrorPage() ? wizard->GetErrorPage()->GetMessage()->GetText()
                                                          : wizard->GetCompletedPage()->GetTitleLabel()->GetText();
    g_wizard = nullptr;
    PostMessageW(wizard->GetHandle(), WM_CLOSE, 0, 0);
  }
}

class UninstallWizardRemoval : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = new brakmoor_test::Peer();
    peer_->Script(200, "{\"passwordProtectionEnabled\":false}", "s3cret");
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void TearDown() override {
    // The package's own removal, if any, asks nothing and does not hold.
    Instruct("0", "");
    WriteFile(L"C:\\ruskel_action\\release.txt", "go");
    Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, AntiTamperProtection::kProtectionServiceKey);
  }

  // Installs the package and runs a wizard over it as the case says; the wizard's result code.
  INT_PTR Remove(const Case& c, const std::wstring& password = L"") {
    package_ = std::make_unique<ruskel_test::InstalledPackage>(L"Tessavin64.msi", kCode, L"ADDLOCAL=Pellandor");
    EXPECT_EQ(package_->result(), 0u);
    Instruct(c.result, c.reports);
    g_case = &c;
    g_answers = c.answers;
    g_seen = Seen();
    g_started = false;
    g_held = false;
    g_password = password;
    g_answered_box = nullptr;
    INT_PTR code = -1;
    {
      UninstallWizardBase wizard(ruskel_test::NewLogic(L""));
      g_wizard = &wizard;
      const UINT_PTR timer = SetTimer(nullptr, 0, 50, &Drive);
      code = wizard.Run();
      KillTimer(nullptr, timer);
      g_wizard = nullptr;
    }
    return code;
  }

  Http::Curl::GlobalInitializer curl_;
  widget_test::FixedMetrics metrics_;
  std::unique_ptr<ruskel_test::InstalledPackage> package_;
  static inline brakmoor_test::Peer* peer_ = nullptr;
};

bool Installed() { return MsiQueryProductStateW(kCode) == INSTALLSTATE_DEFAULT; }

TEST_F(UninstallWizardRemoval, OutcomesAnswersAndCancelling) {
  const std::wstring done = L"The uninstallation was successfully completed.";
  const std::wstring canceled = L"The uninstallation has been canceled.";
  const std::wstring question = Common::TranslateText(Ruskel::Msg::ConfirmationRequired);
  const std::vector<Case> cases = {
      {"reports answered over the dialogs", "0",
       "u notepad.exe\ns Spooler\ne Disk busy.\na 8 Decide|Go on?\na 0 Again|Once more?\nw Careful.\n",
       {kContinueCommand, kRetryCommand, kCancelCommand, kIgnoreCommand, kRetryCommand}, AtHold::kNothing, false,
       done, 0, true, {"u=11", "s=4", "e=2", "a=5", "a=4", "w=4"},
       {L"Files in Use", L"Required Services", L"An error occurred", L"Decide", L"Again", L"box:Careful."}},
      {"the action fails", "1603", "", {}, AtHold::kNothing, false,
       L"The uninstallation has failed. For details, see the log.", kInstallationFailedCode, false, {}, {}},
      {"a reboot is asked for", "3010", "", {}, AtHold::kNothing, false, done, kRebootRequiredCode, true, {}, {}},
      {"cancel confirmed", "0", "h\n", {kYesCommand}, AtHold::kAsk, false, canceled,
       DezudororoInstaller::kInstallerCanceledCode, false, {"h=cancel"}, {question}},
      {"cancel declined", "0", "h\n", {kNoCommand}, AtHold::kAsk, true, done, 0, true, {"h=1"}, {question}},
      {"closed while removing", "0", "h\n", {}, AtHold::kClose, false, L"", 0, false, {"h=cancel"}, {}},
      {"a language change while removing", "0", "h\n", {}, AtHold::kSwitchLanguage, false, done, 0, true, {"h=1"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const INT_PTR code = Remove(c);
    EXPECT_EQ(static_cast<std::uint32_t>(code), c.code);
    // The wizard is gone: a batch it left running has been cancelled and joined.
    EXPECT_EQ(ruskel_test::FileLines(L"C:\\ruskel_action\\answers.txt"), c.action_answers);
    // (Wine's installer keeps no product whose removal was cancelled, so only a finished run is checked.)
    if (c.removed) EXPECT_FALSE(Installed());
    if (!c.page_text.empty()) EXPECT_EQ(g_seen.final_text, c.page_text);
    EXPECT_TRUE(g_answers.empty());
    EXPECT_EQ(g_seen.dialogs, c.dialogs);
    EXPECT_EQ(g_seen.switch_kept_the_run, c.at_hold == AtHold::kSwitchLanguage);
    // The tree's one component; the record of the same package outside the tree is not listed.
    EXPECT_EQ(g_seen.components, L"Directory Services Connector\n");
    TearDown();
    package_.reset();
  }
}

TEST_F(UninstallWizardRemoval, TheProtectedProductAsksThePasswordAndPassesItOn) {
  ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, AntiTamperProtection::kProtectionServiceKey, L"Start",
                                     Common::RegValueData(2u), false));
  peer_->Script(200, "{\"passwordProtectionEnabled\":true}", "s3cret");
  const Case c{"password", "0", "", {}, AtHold::kNothing, false, L"", 0, true, {}, {}};
  EXPECT_EQ(Remove(c, L"s3cret"), 0);
  peer_->Script(200, "{\"passwordProtectionEnabled\":false}", "s3cret");
  EXPECT_TRUE(g_seen.password_page);
  EXPECT_TRUE(g_started);
  EXPECT_EQ(g_seen.final_text, L"The uninstallation was successfully completed.");
  const std::vector<std::string> received = ruskel_test::FileLines(L"C:\\ruskel_action\\received.txt");
  EXPECT_NE(std::find(received.begin(), received.end(), "ANTI_TAMPER_PASSWORD=s3cret"), received.end())
      << testing::PrintToString(received);
}

}  // namespace
