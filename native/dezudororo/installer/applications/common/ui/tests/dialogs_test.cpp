// The interaction dialog over real modal dialog windows made from template 500: its layout by the rules
// (fixed text metrics), the eight makers, the runs ended by clicks, close and Enter, the log and move
// commands, the links' scheme rule with a real unelevated start of a file link, and the issue row.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/translate.h"
#include "dezudororo/installer/applications/common/ui/control_widget.h"
#include "dezudororo/installer/applications/common/ui/decorations.h"
#include "dezudororo/installer/applications/common/ui/images.h"
#include "dezudororo/installer/applications/common/ui/modal_overlay.h"
#include "dezudororo/installer/applications/common/ui/static_ex.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/interaction_dialog.h"
#include "ruskel/message_keys.h"
#include "testing/folders.h"
#include "testing/override.h"
#include "widget_test_kit.h"
#include "winex/com.h"

namespace {

using HalbrinInstaller::InteractionDialog;
using HalbrinInstaller::InteractionDialogPtr;
using HalbrinInstaller::detail::g_dialog_calls;

// Runs the dialog modally (through run); the action runs once inside the modal loop (from a thread timer)
// when the dialog's window is shown, and should end the run; a run it left going is closed (0).
INT_PTR RunThrough(InteractionDialog& dialog, const std::function<INT_PTR()>& run,
                   std::function<void(InteractionDialog&)> action) {
  static InteractionDialog* running = nullptr;
  static std::function<void(InteractionDialog&)> pending;
  running = &dialog;
  pending = std::move(action);
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    if (running == nullptr || !IsWindowVisible(running->GetHandle())) return;
    KillTimer(nullptr, id);
    auto act = std::move(pending);
    pending = nullptr;
    if (act) act(*running);
    if (!running->IsEnded()) SendMessageW(running->GetHandle(), WM_CLOSE, 0, 0);
  });
  const INT_PTR result = run();
  KillTimer(nullptr, timer);
  running = nullptr;
  return result;
}

INT_PTR RunWith(InteractionDialog& dialog, HWND owner, std::function<void(InteractionDialog&)> action) {
  return RunThrough(
      dialog, [&dialog, owner] { return dialog.RunModal(owner); }, std::move(action));
}

POINT Centre(const WTLWidgets::Object* widget) {
  return POINT{widget->GetX() + widget->GetWidth() / 2, widget->GetY() + widget->GetHeight() / 2};
}

void Click(HWND window, POINT at) {
  SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
}

std::vector<std::wstring> g_opened;
std::vector<HWND> g_moved;

class InteractionDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_opened.clear();
    g_moved.clear();
    ASSERT_NE(owner_.Create(nullptr, WS_POPUP | WS_VISIBLE, RECT{100, 60, 900, 660}), nullptr);
  }
  HWND owner() { return owner_.GetHandle(); }

  widget_test::FixedMetrics metrics_;
  WTLWidgets::HostWindow owner_;
  native_testing::Override<HalbrinInstaller::detail::DialogCalls> calls_{
      g_dialog_calls,
      HalbrinInstaller::detail::DialogCalls{[](const std::wstring& target) { g_opened.push_back(target); },
                                            [](HWND window) { g_moved.push_back(window); }}};
};

std::wstring Caption(std::uint32_t key) {
  return Common::TranslateText(key);
}

// The fixed metrics: 7 pixels a character plus 1; a ColorButton adds 2 × (inset 8 + edge 2).
TEST_F(InteractionDialogTest, WidthFollowsTheTitleAndTheButtons) {
  const InteractionDialogPtr narrow = HalbrinInstaller::CreateOkDialog(L"Removal", L"Done.");
  EXPECT_EQ(narrow->GetLayoutWidth(), 384);

  const std::wstring title(60, L'T');  // 421 wide, more than 384 - 48
  EXPECT_EQ(HalbrinInstaller::CreateOkDialog(title, L"Done.")->GetLayoutWidth(), 421 + 48);

  const InteractionDialogPtr three = HalbrinInstaller::CreateRetryIgnoreCancelDialog(L"Files", L"Busy.");
  ASSERT_EQ(three->GetButtons().size(), 3u);
  for (auto* button : three->GetButtons()) EXPECT_EQ(button->GetLayoutWidth(), (384 - 48 - 32) / 3);
  EXPECT_EQ(three->GetLayoutWidth(), 384);

  InteractionDialog wide(L"Files", L"Busy.", L"");
  wide.AddButton(20, L"RETRY");
  wide.AddButton(178, std::wstring(40, L'I'));  // 281 + 20
  wide.AddButton(12, L"CANCEL");
  wide.LayoutButtons();
  for (auto* button : wide.GetButtons()) EXPECT_EQ(button->GetLayoutWidth(), 301);
  EXPECT_EQ(wide.GetLayoutWidth(), 48 + 2 * 16 + 3 * 301);
  EXPECT_EQ(wide.GetBody()->GetFixedWidth(), 48 + 2 * 16 + 3 * 301);
}

TEST_F(InteractionDialogTest, HeightWithAndWithoutTheLogRow) {
  // Lines of 10 plus 3, wrapped at the width less the margins (336 / 7 = 48 characters a line).
  const std::wstring message(100, L'm');  // three lines
  InteractionDialog plain(L"Error", message, L"");
  plain.AddButton(13, L"OK");
  plain.LayoutButtons();
  EXPECT_EQ(plain.GetLogLink(), nullptr);
  EXPECT_EQ(plain.GetBody()->GetFixedHeight(), 33);
  EXPECT_EQ(plain.GetLayoutHeight(384), 56 + 2 + 16 + 33 + 24 + 48 + 24);

  InteractionDialog logged(L"Error", message, L"C:\\logs\\ruskel.log");
  logged.AddButton(13, L"OK");
  logged.LayoutButtons();
  ASSERT_NE(logged.GetLogLink(), nullptr);
  EXPECT_EQ(logged.GetBody()->GetFixedHeight(), 33 + 8 + 13 + 13);
  EXPECT_EQ(logged.GetClickableWidgets().back(), logged.GetLogLink());
  EXPECT_EQ(logged.GetLayoutHeight(384), 56 + 2 + 16 + 33 + 8 + 13 + 13 + 24 + 48 + 24);
}

TEST_F(InteractionDialogTest, TheEightMakersButtonsLeftToRight) {
  using HalbrinInstaller::InteractionDialogPtr;
  using Maker = InteractionDialogPtr (*)(const std::wstring&, const std::wstring&);
  namespace M = Ruskel::Msg;
  const struct {
    Maker maker;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> buttons;  // command, caption key
  } cases[] = {
      {HalbrinInstaller::CreateOkDialog, {{13, M::ButtonOk}}},
      {HalbrinInstaller::CreateQuitCancelDialog, {{170, M::ButtonQuit}, {12, M::ButtonCancel}}},
      {HalbrinInstaller::CreateRestartRetryCancelDialog,
       {{13, M::ButtonRestart}, {20, M::ButtonRetry}, {12, M::ButtonCancel}}},
      {HalbrinInstaller::CreateRetryCancelDialog, {{20, M::ButtonRetry}, {12, M::ButtonCancel}}},
      {HalbrinInstaller::CreateRetryContinueCancelDialog,
       {{20, M::ButtonRetry}, {21, M::ButtonContinue}, {12, M::ButtonCancel}}},
      {HalbrinInstaller::CreateRetryIgnoreCancelDialog,
       {{20, M::ButtonRetry}, {178, M::ButtonIgnore}, {12, M::ButtonCancel}}},
      {HalbrinInstaller::CreateRetryIgnoreDialog, {{20, M::ButtonRetry}, {178, M::ButtonIgnore}}},
      {HalbrinInstaller::CreateYesNoDialog, {{13, M::ButtonYes}, {12, M::ButtonNo}}},
  };
  for (const auto& one : cases) {
    const InteractionDialogPtr dialog = one.maker(L"Title", L"Message");
    ASSERT_EQ(dialog->GetButtons().size(), one.buttons.size());
    for (std::size_t i = 0; i < one.buttons.size(); ++i) {
      EXPECT_EQ(dialog->GetButtons()[i]->GetCommandId(), one.buttons[i].first);
      EXPECT_EQ(dialog->GetButtons()[i]->GetText(), Caption(one.buttons[i].second));
    }
  }
  EXPECT_EQ(Caption(M::ButtonQuit), L"QUIT");
}

TEST_F(InteractionDialogTest, AClickOnEachButtonEndsTheRunWithItsCommand) {
  for (const std::uint32_t command : {20u, 178u, 12u}) {
    const InteractionDialogPtr dialog = HalbrinInstaller::CreateRetryIgnoreCancelDialog(L"Files", L"Busy.");
    const INT_PTR result = RunWith(*dialog, owner(), [command](InteractionDialog& shown) {
      for (auto* button : shown.GetButtons()) {
        if (button->GetCommandId() == command) Click(shown.GetHandle(), Centre(button));
      }
    });
    EXPECT_EQ(result, static_cast<INT_PTR>(command));
  }
}

TEST_F(InteractionDialogTest, OpensCentredOnTheOwnerWithTheTabStopFocused) {
  const InteractionDialogPtr dialog = HalbrinInstaller::CreateYesNoDialog(L"Cancel", L"Sure?");
  RECT placed{};
  HWND focus = nullptr;
  HWND tab_stop = nullptr;
  std::wstring tab_class(64, L'\0');
  LONG_PTR user_data = 0;
  const INT_PTR result = RunWith(*dialog, owner(), [&](InteractionDialog& shown) {
    GetWindowRect(shown.GetHandle(), &placed);
    // Under load the new dialog may become the active window a moment after it is shown.
    for (int i = 0; i < 300 && GetFocus() == nullptr; ++i) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      Sleep(10);
    }
    focus = GetFocus();
    tab_stop = shown.GetTabStopWindow();
    tab_class.resize(GetClassNameW(tab_stop, tab_class.data(), 64));
    user_data = GetWindowLongPtrW(tab_stop, GWLP_USERDATA);
    EXPECT_EQ(GetDlgCtrlID(tab_stop), 142);
    SendMessageW(shown.GetHandle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  });
  EXPECT_EQ(result, 0);
  const int width = placed.right - placed.left;
  const int height = placed.bottom - placed.top;
  EXPECT_EQ(width, 384);
  EXPECT_EQ(height, dialog->GetLayoutHeight(384));
  EXPECT_EQ(placed.left, (100 + 900 - width) / 2);
  EXPECT_EQ(placed.top, (60 + 660 - height) / 2);
  EXPECT_EQ(focus, tab_stop);
  EXPECT_EQ(tab_class, L"InstallerTabStop");
  EXPECT_EQ(user_data, reinterpret_cast<LONG_PTR>(dialog.get()));
}

TEST_F(InteractionDialogTest, TheLogOpensWithoutClosingAndAReleaseElsewhereMoves) {
  InteractionDialog dialog(L"Error", L"The removal failed.", L"C:\\logs\\ruskel.log");
  dialog.AddButton(13, L"OK");
  dialog.LayoutButtons();
  HWND window = nullptr;
  const INT_PTR result = RunWith(dialog, owner(), [&](InteractionDialog& shown) {
    window = shown.GetHandle();
    const WTLWidgets::Object* link = shown.GetLogLink();
    Click(shown.GetHandle(), POINT{link->GetX() + link->GetLeftInset() + 3, link->GetY() + 5});
    // The title band is no clickable widget: the press is ignored, the release drags.
    Click(shown.GetHandle(), Centre(shown.GetTitleBand()));
    Click(shown.GetHandle(), Centre(shown.GetButtons()[0]));
  });
  // Still running after both: the OK button ended it.
  EXPECT_EQ(result, 13);
  EXPECT_EQ(g_opened, std::vector<std::wstring>{L"C:\\logs\\ruskel.log"});
  EXPECT_EQ(g_moved, std::vector<HWND>{window});
}

// Takes the focus but not Enter.
class NoEnter : public WTLWidgets::Object {
 public:
  explicit NoEnter(WTLWidgets::Object* parent) : Object(parent) {
    SetFocusMode(WTLWidgets::TabStop);
    SetFixedSize(20, 10);
    Show();
  }
  bool HandlesEnter() const override { return false; }
};

TEST_F(InteractionDialogTest, EnterRunsTheFocusedWidgetOrTheDefaultAction) {
  enum Focus { kButton, kNoEnter, kEdit, kTabStop };
  const struct {
    Focus focus;
    INT_PTR expected;
  } cases[] = {{kButton, 12}, {kNoEnter, 77}, {kEdit, 77}, {kTabStop, 0}};
  for (const auto& one : cases) {
    const InteractionDialogPtr dialog = HalbrinInstaller::CreateYesNoDialog(L"Cancel", L"Sure?");
    auto* no_enter = new NoEnter(dialog->GetBody());
    auto* edit = new WTLWidgets::EditBoxWidget(dialog->GetBody(), 503, 100, 24, L"Tahoma", 10, false);
    edit->Show();
    HalbrinInstaller::MakePrimaryButton(dialog->GetBody(), L"Go", 77, 50, 100, 24, 10, L"Tahoma");
    const INT_PTR result = RunWith(*dialog, owner(), [&](InteractionDialog& shown) {
      const HWND focus[] = {shown.GetButtons()[1]->GetFocusWindow(), no_enter->GetFocusWindow(),
                            edit->GetNativeWindow(), shown.GetTabStopWindow()};
      ASSERT_NE(focus[one.focus], nullptr);
      SetFocus(focus[one.focus]);
      SendMessageW(shown.GetHandle(), WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    });
    EXPECT_EQ(result, one.expected) << one.focus;
  }
}

TEST_F(InteractionDialogTest, LinksOpenByKnownSchemesOnly) {
  const InteractionDialogPtr dialog = HalbrinInstaller::CreateOkDialog(L"Help", L"See the help.");
  const struct {
    const wchar_t* link;
    bool opened;
  } cases[] = {{L"https://help.example/x", true},     {L"http://help.example/x", true},
               {L"www.example.test", true},           {L"file:///C:/logs/a.log", true},
               {L"mailto:admin@example.test", false}, {L"ftp://files.example/x", false},
               {L"HTTPS://help.example/x", false},    {L"javascript:alert(1)", false}};
  for (const auto& one : cases) {
    g_opened.clear();
    EXPECT_TRUE(dialog->GetMessageText()->RaiseLinkClicked(one.link));
    EXPECT_EQ(g_opened.size(), one.opened ? 1u : 0u) << one.link;
  }
}

TEST_F(InteractionDialogTest, MarkupInAMessageIsShownAsText) {
  const std::wstring message = L"Read <url='https://evil.example'>this</url> <b>now</b>";
  const InteractionDialogPtr dialog = HalbrinInstaller::CreateOkDialog(L"<b>Title</b>", message);
  EXPECT_EQ(dialog->GetMessageText()->GetText(), message);
  EXPECT_EQ(dialog->GetTitleBand()->GetText(), L"<b>Title</b>");
  for (auto* child : dialog->GetBody()->GetChildren()) {
    EXPECT_EQ(dynamic_cast<WTLWidgets::ObjectCStaticEx*>(child), nullptr);
  }
}

TEST(InteractionDialogShell, AFileLinkStartsTheProgramUnelevated) {
  Windows::ComInitScope com{COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE};
  ASSERT_TRUE(SUCCEEDED(com.result()));
  const std::wstring folder = native_testing::ProgramFolder();
  const std::wstring echo = folder + L"\\shell_echo.txt";
  DeleteFileW(echo.c_str());
  std::wstring url = L"file:///" + folder + L"\\ruskel_shell_echo.exe";
  for (wchar_t& c : url) c = c == L'\\' ? L'/' : c;
  const InteractionDialogPtr dialog = HalbrinInstaller::CreateOkDialog(L"Help", L"See the help.");
  EXPECT_TRUE(dialog->OpenLink(url));
  for (int i = 0; i < 400 && GetFileAttributesW(echo.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  EXPECT_NE(GetFileAttributesW(echo.c_str()), INVALID_FILE_ATTRIBUTES) << native_testing::Narrow(url);
  DeleteFileW(echo.c_str());
}

TEST_F(InteractionDialogTest, ADialogRunsOverTheDimmedWindow) {
  HalbrinInstaller::ModalOverlayRunner runner(owner());
  const InteractionDialogPtr dialog = HalbrinInstaller::CreateYesNoDialog(L"Confirmation required", L"Sure?");
  HWND overlay = nullptr;
  RECT covered{};
  RECT placed{};
  std::wstring overlay_class(64, L'\0');
  LONG_PTR ex_style = 0;
  const INT_PTR result = RunThrough(
      *dialog, [&] { return runner.RunDialog(dialog); },
      [&](InteractionDialog& shown) {
        overlay = runner.GetOverlay();
        GetWindowRect(overlay, &covered);
        GetWindowRect(shown.GetHandle(), &placed);
        overlay_class.resize(GetClassNameW(overlay, overlay_class.data(), 64));
        ex_style = GetWindowLongPtrW(overlay, GWL_EXSTYLE);
        EXPECT_TRUE(IsWindowVisible(overlay));
        EXPECT_EQ(GetWindow(shown.GetHandle(), GW_OWNER), overlay);
        Click(shown.GetHandle(), Centre(shown.GetButtons()[0]));
      });
  EXPECT_EQ(result, 13);
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay_class, HalbrinInstaller::kOverlayClass);
  EXPECT_EQ(ex_style & (WS_EX_LAYERED | WS_EX_TOOLWINDOW), WS_EX_LAYERED | WS_EX_TOOLWINDOW);
  const RECT owner_rect{100, 60, 900, 660};
  EXPECT_TRUE(EqualRect(&covered, &owner_rect));
  EXPECT_EQ(placed.left, (100 + 900 - 384) / 2);
  EXPECT_FALSE(IsWindowVisible(runner.GetOverlay()));
}

TEST(IssuePanel, IconByKindAndTheTextBesideIt) {
  widget_test::FixedMetrics metrics;
  WTLWidgets::HostWindow host;
  ASSERT_NE(host.Create(nullptr, WS_POPUP, RECT{0, 0, 600, 200}), nullptr);
  const struct {
    bool warning;
    std::uint32_t icon;
    int icon_width;
  } cases[] = {{true, 1948, 24}, {false, 1992, 20}};
  for (const auto& one : cases) {
    auto* panel = new HalbrinInstaller::IssuePanel(&host.Root(), std::wstring(60, L'x'), one.warning, 512);
    EXPECT_EQ(panel->GetIcon()->GetImage(WTLWidgets::StretchedNormal),
              WTLUtils::ImageCache::GetImage(one.icon));
    EXPECT_EQ(panel->GetIcon()->GetLayoutWidth(), one.icon_width);
    const int text_width = 512 - (2 * 21 + 16 + 2 * 21 + one.icon_width);
    EXPECT_EQ(panel->GetTextWidget()->GetFixedWidth(), text_width);
    const int lines = (60 + text_width / 7 - 1) / (text_width / 7);
    EXPECT_EQ(panel->GetTextWidget()->GetFixedHeight(), lines * 10 + 3);
    panel->SetText(std::wstring(200, L'y'));
    EXPECT_GT(panel->GetTextWidget()->GetFixedHeight(), lines * 10 + 3);
    delete panel;
  }
}

}  // namespace
