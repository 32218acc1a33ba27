#include "dezudororo/installer/applications/common/ui/base_dialog.h"

#include <windowsx.h>

#include "common/error.h"
#include "dezudororo/installer/applications/common/logic/execute_unelevated.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"

namespace HalbrinInstaller {
namespace {

void OpenUnelevated(const std::wstring& target) {
  ExecuteUnelevated(target, L"", L"");
}

void StartWindowMove(HWND window) {
  SendMessageW(window, WM_SYSCOMMAND, 0xF012, 0);  // SC_MOVE | HTCAPTION
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

}  // namespace

namespace detail {

DialogCalls g_dialog_calls{&OpenUnelevated, &StartWindowMove};

bool IsOpenableLink(const std::wstring& link) {
  return StartsWith(link, L"file://") || StartsWith(link, L"http://") || StartsWith(link, L"https://") ||
         StartsWith(link, L"www");
}

}  // namespace detail

DialogFrame::DialogFrame() {
  SetPaintBackground(0xFFFFFFFF);
}

DialogFrame::~DialogFrame() {
  SetWindow(nullptr);
}

INT_PTR DialogFrame::RunModal(HWND owner, WORD template_id) {
  owner_rect_ = RECT{};
  if (owner != nullptr) GetWindowRect(owner, &owner_rect_);
  return Dialog::RunModal(owner, template_id);
}

void DialogFrame::RunDefaultEnterAction() {
  WTLWidgets::Object* button = WTLWidgets::FindDefaultButton(this);
  if (button != nullptr) button->RaiseCommand(button->GetCommandId(), 0);
}

bool DialogFrame::OpenLink(const std::wstring& link) {
  if (!detail::IsOpenableLink(link)) return false;
  try {
    detail::g_dialog_calls.open(link);
  } catch (const Common::Error& error) {
    DezudororoInstaller::LogText(nullptr, DezudororoInstaller::FullText(error));
  }
  return true;
}

void DialogFrame::Close(INT_PTR result) {
  if (GetHandle() == nullptr) return;
  ShowWindow(GetHandle(), SW_HIDE);
  End(result);
}

bool DialogFrame::OnLinkClicked(const std::wstring& link) {
  OpenLink(link);
  return true;
}

void DialogFrame::OnOpen() {
  CreateTabStopWindow();
}

void DialogFrame::OnShown() {
  if (tab_stop_ != nullptr) SetFocus(tab_stop_);
}

bool DialogFrame::AcceptsPress(int, int) {
  return true;
}

void DialogFrame::CreateTabStopWindow() {
  if (tab_stop_ != nullptr) return;
  WTLUtils::RegisterWindowClass(kTabStopClass, 0x820, &DefWindowProcW);
  tab_stop_ = CreateWindowExW(0, kTabStopClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0,
                              GetHandle(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTabStopId)),
                              GetModuleHandleW(nullptr), nullptr);
  if (tab_stop_ == nullptr) return;
  SetWindowLongPtrW(tab_stop_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetFocus(tab_stop_);
}

void DialogFrame::StartMove() {
  if (GetHandle() != nullptr) detail::g_dialog_calls.start_move(GetHandle());
}

void DialogFrame::HandleEnterCommand() {
  const HWND focus = GetFocus();
  if (focus == nullptr || focus == GetHandle()) return;
  wchar_t name[64]{};
  GetClassNameW(focus, name, 64);
  if (wcscmp(name, WTLWidgets::kFocusHelperClass) == 0) {
    WTLWidgets::Object* widget = WTLWidgets::ObjectFromFocusWindow(focus);
    if (widget != nullptr && widget->HandlesEnter()) {
      SendMessageW(focus, WM_KEYDOWN, VK_RETURN, 0);
    } else {
      RunDefaultEnterAction();
    }
  } else if (_wcsicmp(name, L"Edit") == 0) {
    RunDefaultEnterAction();
  }
}

bool DialogFrame::HandleDialogMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  result = 0;
  switch (message) {
    case WM_INITDIALOG: {
      SetWindow(GetHandle());
      RECT client{};
      GetClientRect(GetHandle(), &client);
      SetWidth(client.right);
      SetHeight(client.bottom);
      CreateWindows();
      OnOpen();
      result = FALSE;  // the focus is set
      return true;
    }
    case WM_SIZE:
      SetWidth(LOWORD(lparam));
      SetHeight(HIWORD(lparam));
      return true;
    case WM_CLOSE:
      Close(0);
      return true;
    case WM_SHOWWINDOW:
      if (wparam != FALSE) OnShown();
      return true;
    case WM_COMMAND:
      // The dialog manager's default command: Enter.
      if (HIWORD(wparam) == 0 && LOWORD(wparam) == IDOK && lparam == 0) HandleEnterCommand();
      HostRoot::HandleMessage(message, wparam, lparam, result);
      return true;
    case WM_LBUTTONDOWN: {
      if (!AcceptsPress(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam))) return true;
      HostRoot::HandleMessage(message, wparam, lparam, result);
      if (LastPressResult() == 0) {
        if (tab_stop_ != nullptr) SetFocus(tab_stop_);
        OnCommand(kMoveCommand, 0);
      }
      Invalidate();
      return true;
    }
    case WM_LBUTTONUP: {
      if (WTLWidgets::Object* holder = GetCaptureObject()) {
        holder->OnMouseUp(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      } else if (OnMouseUp(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)) == 0) {
        OnCommand(kMoveCommand, 0);
      }
      return true;
    }
    case WTLWidgets::kHostUpdateMessage:
      HostRoot::HandleMessage(message, wparam, lparam, result);
      Arrange();
      UpdateWindow(GetHandle());
      return true;
    case WM_USER + 7:
      UpdateTexts();
      return true;
    case WM_DESTROY:
      SetWindow(nullptr);
      tab_stop_ = nullptr;
      return false;
    default:
      return HostRoot::HandleMessage(message, wparam, lparam, result);
  }
}

}  // namespace HalbrinInstaller
