// The uninstall password page in a modal test wizard over the uninstall model of the delivered specification,
// checked against the node peer of the protection service on 127.0.0.1:6109; typing goes through Wine's own
// edit control, whose notifications reach the page through the wizard.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/translate.h"
#include "dezudororo/common/http/include/http/curl_transport.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/applications/common/ui/page_anti_tamper_protection.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/interaction_dialog.h"
#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/tests/brakmoor_peer.h"
#include "ruskel/message_keys.h"
#include "testing/override.h"
#include "widget_test_kit.h"
#include "wizard_test_kit.h"

namespace {

using HalbrinInstaller::PageAntiTamperProtection;
using widget_test::PumpUntil;
using widget_test::TestWizard;

class NoHandler final : public DezudororoInstaller::OperationHandler {
 public:
  void SetStatusText(const std::wstring&) override {}
};

std::wstring WindowText(HWND window) {
  std::wstring text(GetWindowTextLengthW(window) + 1, L'\0');
  text.resize(GetWindowTextW(window, text.data(), static_cast<int>(text.size())));
  return text;
}

// Whether something accepts connections on 127.0.0.1:6109.
bool PeerListens() {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(6109);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool listening = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  closesocket(s);
  return listening;
}

class AntiTamperPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  // The next test holding the port's lock finds it free: the peer has ended, not only been asked to.
  void TearDown() override {
    for (int i = 0; i < 600 && PeerListens(); ++i) Sleep(50);
    EXPECT_FALSE(PeerListens());
  }
  void SetUp() override {
    logic_ = std::make_shared<HalbrinInstaller::UninstallLogic>();
    NoHandler handler;
    HalbrinInstaller::InitializeUninstallerOperation(logic_).Execute(handler);
    HalbrinInstaller::SetUpOperation(logic_).Execute(handler);
    manager().SetPassword(L"");
  }
  HalbrinInstaller::AntiTamperProtectionManagement& manager() { return *logic_->GetAntiTamperProtectionManagement(); }
  // Types into the edit as a user would: focus, then one WM_CHAR per character (8 is Backspace).
  static void Type(HWND box, const std::wstring& keys) {
    SetFocus(box);
    for (const wchar_t key : keys) SendMessageW(box, WM_CHAR, key, 1);
  }
  // What the page shows and what the peer was asked, for a check that did not end in acceptance.
  static std::string Seen(PageAntiTamperProtection& page, brakmoor_test::Peer& peer) {
    std::string seen = "checking: " + std::to_string(page.GetProgressRow()->IsShownInTree()) +
                       ", error: " + (page.GetErrorLabel()->IsShownInTree() ? "shown" : "hidden") + " \"" +
                       Common::WideToUtf8(page.GetErrorLabel()->GetText()) + "\", requests:";
    for (const std::string& line : peer.Requests()) seen += "\n  " + line;
    return seen;
  }
  static bool NextEnabled(PageAntiTamperProtection& page) {
    return page.GetButton(HalbrinInstaller::kNextCommand)->IsEnabled();
  }

  Http::Curl::GlobalInitializer curl_;
  widget_test::FixedMetrics metrics_;
  std::shared_ptr<HalbrinInstaller::UninstallLogic> logic_;
};

TEST_F(AntiTamperPageTest, TypingCheckingAndBack) {
  brakmoor_test::Peer peer;
  peer.Script(200, "{\"passwordProtectionEnabled\":true}", "s3cret");
  TestWizard wizard;
  wizard.step = [&](TestWizard& w) {
    auto* page = new PageAntiTamperProtection(w.GetPageArea(), logic_);
    page->CreateWindows();
    w.ShowPage(page);
    const HWND box = page->GetPasswordBox()->GetNativeWindow();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(NextEnabled(*page));

    // The hint while empty and unfocused; the masked value while typing.
    SetFocus(w.GetTabStopWindow());
    EXPECT_EQ(WindowText(box), Common::TranslateText(Ruskel::Msg::PasswordHint));
    Type(box, L"x");
    EXPECT_TRUE(NextEnabled(*page));
    EXPECT_EQ(SendMessageW(box, EM_GETPASSWORDCHAR, 0, 0), L'*');
    Type(box, L"\b");
    EXPECT_FALSE(NextEnabled(*page));

    // A refusal: checking state, then the message under the field until the next keystroke.
    Type(box, L"wrong");
    EXPECT_TRUE(page->OnCommand(HalbrinInstaller::kNextCommand, 0));
    EXPECT_FALSE(NextEnabled(*page));
    EXPECT_TRUE(page->GetProgressRow()->IsShownInTree());
    const HWND first = page->GetLauncher()->GetWindow();
    ASSERT_TRUE(PumpUntil([page] { return page->GetErrorLabel()->IsShownInTree(); }));
    EXPECT_EQ(page->GetErrorLabel()->GetText(), Common::TranslateText(Ruskel::Msg::PasswordIncorrect));
    EXPECT_FALSE(page->GetProgressRow()->IsShownInTree());
    EXPECT_TRUE(NextEnabled(*page));
    EXPECT_EQ(manager().GetPassword(), L"wrong");
    // The focus elsewhere meanwhile (another window's turn): typing on corrects what was typed.
    SetFocus(w.GetTabStopWindow());
    Type(box, L"\b");
    EXPECT_FALSE(page->GetErrorLabel()->IsShownInTree());

    // Back restores what the manager held when the page was shown.
    EXPECT_FALSE(page->OnCommand(HalbrinInstaller::kBackCommand, 0));
    EXPECT_EQ(manager().GetPassword(), L"");
    EXPECT_EQ(Common::Error::GetCode(manager().GetError()), 0u);

    // The right password, on a new launcher: 184 for the wizard, the manager holding the typed text.
    Type(box, L"\b\b\b\bs3cret");
    page->OnCommand(HalbrinInstaller::kNextCommand, 0);
    EXPECT_FALSE(IsWindow(first));  // the launcher of the refusal is gone
    EXPECT_TRUE(IsWindow(page->GetLauncher()->GetWindow()));
    // The check's end: acceptance, or a refusal shown at once rather than after the bound.
    ASSERT_TRUE(PumpUntil([&w, page] { return !w.commands.empty() || page->GetErrorLabel()->IsShownInTree(); }));
    ASSERT_EQ(w.commands, std::vector<std::uint32_t>{HalbrinInstaller::kPasswordAcceptedCommand}) << Seen(*page, peer);
    EXPECT_EQ(manager().GetPassword(), L"s3cret");
    EXPECT_FALSE(page->GetErrorLabel()->IsShownInTree());

    // Protection off: accepted as well, whatever is typed.
    peer.Script(200, "{\"passwordProtectionEnabled\":false}", "s3cret");
    Type(box, L"\b");
    page->OnCommand(HalbrinInstaller::kNextCommand, 0);
    ASSERT_TRUE(PumpUntil([&w, page] { return w.commands.size() == 2 || page->GetErrorLabel()->IsShownInTree(); }));
    ASSERT_EQ(w.commands.size(), 2u) << Seen(*page, peer);

    // A password given beforehand is in the field, with Next enabled.
    manager().SetPassword(L"given");
    w.ShowPage(w.GetErrorPage());
    w.ShowPage(page);
    EXPECT_EQ(page->GetPasswordBox()->GetControlText(), L"given");
    EXPECT_TRUE(NextEnabled(*page));
    w.Close(0);
  };
  wizard.Run();
  EXPECT_EQ(wizard.commands.size(), 2u);
}

// The note's documentation link is clicked where the user sees it, and the wizard's link handling opens it.
TEST_F(AntiTamperPageTest, TheNotesDocumentationLinkOpens) {
  std::vector<std::wstring> opened;
  static std::vector<std::wstring>* sink = nullptr;
  sink = &opened;
  native_testing::Override<HalbrinInstaller::detail::DialogCalls> calls{
      HalbrinInstaller::detail::g_dialog_calls,
      HalbrinInstaller::detail::DialogCalls{[](const std::wstring& target) { sink->push_back(target); },
                                            [](HWND) {}}};
  const std::wstring address =
      HalbrinInstaller::MakeDocumentationUrl(Common::TranslateText(Ruskel::Msg::AntiTamperTopic));
  TestWizard wizard;
  wizard.step = [&](TestWizard& w) {
    auto* page = new PageAntiTamperProtection(w.GetPageArea(), logic_);
    page->CreateWindows();
    w.ShowPage(page);
    WTLWidgets::ObjectCStaticEx* note = page->GetIssuePanel()->GetTextWidget();
    ASSERT_NE(note->GetControl(), nullptr);
    const HWND control = note->GetControl()->GetHandle();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(note->GetControl()->GetPlainText().find(L"<url"), std::wstring::npos);
    RECT link{};
    for (const WTLWidgets::CStaticEx::Run& run : note->GetControl()->GetRuns())
      if (run.address == address) link = run.box;
    ASSERT_GT(link.right, link.left) << "no run links to the documentation";
    const POINT middle{(link.left + link.right) / 2, (link.top + link.bottom) / 2};
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(middle.x, middle.y));
    w.Close(0);
  };
  wizard.Run();
  EXPECT_EQ(opened, std::vector<std::wstring>{address});
}

TEST(DocumentationUrl, TheTopicInTheBuildsPattern) {
  EXPECT_EQ(HalbrinInstaller::MakeDocumentationUrl(L"59003"),
            L"https://docs.ostrivane.com/kelvora/agents/help/59003.html");
}

}  // namespace
