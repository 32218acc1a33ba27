// The base of the uninstaller's owner-drawn dialogs (the interaction dialog and the wizard frame): a modal
// dialog whose client area is one widget tree. It paints the tree off-screen over white, routes the mouse to
// the tree, turns Enter into the focused widget's own action or the dialog's default action, and opens the
// links its texts raise with the interactive user's rights, known schemes only.
//
//   class Question : public HalbrinInstaller::BaseDialog<Question> { ... };
//   INT_PTR answer = question.RunModal(owner);  // from dialog resource 500
#pragma once

#include <windows.h>

#include <string>

#include "dezudororo/installer/applications/common/ui/host_root.h"
#include "dezudororo/installer/applications/common/ui/window.h"

namespace HalbrinInstaller {

// The template of the owner-drawn dialogs: no controls, no title.
inline constexpr WORD kOwnerDrawnDialogTemplate = 500;
// The zero-size child that carries the keyboard focus for the drawn content.
inline constexpr wchar_t kTabStopClass[] = L"InstallerTabStop";
inline constexpr int kTabStopId = 142;
// Start dragging the window (command 0 of the content).
inline constexpr std::uint32_t kMoveCommand = 0;

class DialogFrame : public WTLWidgets::HostRoot, public WTLUtils::Dialog {
 public:
  DialogFrame();
  ~DialogFrame() override;

  // Runs the dialog modally from the template with the owner as parent; the owner's rectangle is taken now.
  virtual INT_PTR RunModal(HWND owner, WORD template_id = kOwnerDrawnDialogTemplate);
  // What Enter does when the focused window does not take it: the default button's command.
  virtual void RunDefaultEnterAction();
  // Opens the link when it begins with "file://", "http://", "https://" or "www" (case-sensitive); false when
  // it is refused. A failure of the opening is logged.
  virtual bool OpenLink(const std::wstring& link);
  // Ends the run with the result after hiding the window.
  virtual void Close(INT_PTR result);

  bool OnLinkClicked(const std::wstring& link) override;

  HWND GetTabStopWindow() const { return tab_stop_; }
  const RECT& GetOwnerRect() const { return owner_rect_; }

 protected:
  bool HandleDialogMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
  // WM_INITDIALOG, with the window handle known; the default makes the tab-stop window.
  virtual void OnOpen();
  // WM_SHOWWINDOW: the default focuses the tab-stop window.
  virtual void OnShown();
  // Whether a left press at the point goes to the tree (the default: everywhere).
  virtual bool AcceptsPress(int x, int y);
  // Makes the zero-size "InstallerTabStop" child (id 142, the dialog in its user data) and focuses it.
  void CreateTabStopWindow();
  // Starts dragging the window as by its caption.
  void StartMove();
  void HandleEnterCommand();

 private:
  HWND tab_stop_ = nullptr;
  RECT owner_rect_{};
};

// The dialog base of one dialog class; the wizard frame derives from it as well.
template <typename T>
class BaseDialog : public DialogFrame {};

namespace detail {
// What the dialogs ask of the system beyond their window; tests replace entries.
struct DialogCalls {
  // Opens a file or address with the interactive user's rights (ExecuteUnelevated).
  void (*open)(const std::wstring& target);
  // Starts the window's move loop (WM_SYSCOMMAND 0xF012).
  void (*start_move)(HWND window);
};
extern DialogCalls g_dialog_calls;

// The scheme rule of the links.
bool IsOpenableLink(const std::wstring& link);
}  // namespace detail

}  // namespace HalbrinInstaller
