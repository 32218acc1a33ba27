#include "dezudororo/installer/applications/common/ui/window.h"

#include <exception>
#include <string>

#include "common/error.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"

namespace WTLUtils {
namespace {

// The subclassed window's object; a property, so that the control keeps its user data for its own users.
constexpr wchar_t kSubclassProperty[] = L"WTLUtils.Window";

}  // namespace

void LogHandlerFailure(UINT message) {
  const std::string what = "The handler of window message " + std::to_string(message) + " failed";
  try {
    throw;
  } catch (const Common::Error& error) {
    DezudororoInstaller::LogText(nullptr, DezudororoInstaller::FormatA("{0}:\n{1}", what, error));
  } catch (const std::exception& error) {
    DezudororoInstaller::LogText(nullptr, what + ": " + error.what());
  } catch (...) {
    DezudororoInstaller::LogText(nullptr, what + " with an unknown exception.");
  }
}

bool RegisterWindowClass(const wchar_t* name, UINT styles, WNDPROC procedure) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = styles;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.hIconSm =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  window_class.lpszClassName = name;
  return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

Window::~Window() {
  if (previous_ != nullptr) {
    Unsubclass();
  } else {
    Destroy();
  }
}

HWND Window::Create(const wchar_t* class_name, HWND parent, DWORD style, DWORD ex_style, const RECT& rect,
                    const wchar_t* title, UINT_PTR id) {
  if (handle_ != nullptr) return nullptr;
  return CreateWindowExW(ex_style, class_name, title, style, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(id),
                         GetModuleHandleW(nullptr), this);
}

bool Window::Subclass(HWND window) {
  if (handle_ != nullptr || window == nullptr || GetPropW(window, kSubclassProperty) != nullptr) return false;
  if (!SetPropW(window, kSubclassProperty, this)) return false;
  previous_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Window::SubclassProcedure)));
  if (previous_ == nullptr) {
    RemovePropW(window, kSubclassProperty);
    return false;
  }
  handle_ = window;
  return true;
}

void Window::Unsubclass() {
  if (previous_ == nullptr) return;
  if (handle_ != nullptr && IsWindow(handle_)) {
    SetWindowLongPtrW(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
    RemovePropW(handle_, kSubclassProperty);
  }
  previous_ = nullptr;
  handle_ = nullptr;
}

void Window::Destroy() {
  if (handle_ != nullptr && previous_ == nullptr) DestroyWindow(handle_);
}

LRESULT Window::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return DefaultProcedure(message, wparam, lparam);
}

LRESULT Window::DefaultProcedure(UINT message, WPARAM wparam, LPARAM lparam) {
  if (previous_ != nullptr) return CallWindowProcW(previous_, handle_, message, wparam, lparam);
  return DefWindowProcW(handle_, message, wparam, lparam);
}

LRESULT Window::Dispatch(Window* self, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  try {
    result = self->HandleMessage(message, wparam, lparam);
  } catch (...) {
    LogHandlerFailure(message);
    result = 0;
  }
  if (message == WM_NCDESTROY) {
    if (self->previous_ != nullptr) {
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->previous_));
      RemovePropW(window, kSubclassProperty);
      self->previous_ = nullptr;
    } else {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
    self->handle_ = nullptr;
    self->OnFinalMessage();
  }
  return result;
}

LRESULT CALLBACK Window::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr && message == WM_NCCREATE) {
    self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    if (self != nullptr) {
      self->handle_ = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
  }
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return Dispatch(self, window, message, wparam, lparam);
}

LRESULT CALLBACK Window::SubclassProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = static_cast<Window*>(GetPropW(window, kSubclassProperty));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return Dispatch(self, window, message, wparam, lparam);
}

INT_PTR Dialog::RunModal(HWND owner, WORD template_id) {
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(template_id), MAKEINTRESOURCEW(5));  // RT_DIALOG
  const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const auto* dialog_template =
      loaded != nullptr ? static_cast<const DLGTEMPLATE*>(LockResource(loaded)) : nullptr;
  if (dialog_template == nullptr || handle_ != nullptr) return -1;
  ended_ = false;
  return DialogBoxIndirectParamW(module, dialog_template, owner, &Dialog::Procedure,
                                 reinterpret_cast<LPARAM>(this));
}

void Dialog::End(INT_PTR result) {
  if (handle_ == nullptr) return;
  ended_ = true;
  EndDialog(handle_, result);
}

INT_PTR CALLBACK Dialog::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<Dialog*>(lparam);
    SetWindowLongPtrW(window, DWLP_USER, lparam);
    self->handle_ = window;
  }
  if (self == nullptr) return FALSE;
  LRESULT result = 0;
  bool handled = false;
  try {
    handled = self->HandleDialogMessage(message, wparam, lparam, result);
  } catch (...) {
    LogHandlerFailure(message);
    handled = false;
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, DWLP_USER, 0);
    self->handle_ = nullptr;
  }
  if (!handled) return message == WM_INITDIALOG ? TRUE : FALSE;
  switch (message) {
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return static_cast<INT_PTR>(result);
    default:
      SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
      return TRUE;
  }
}

}  // namespace WTLUtils
