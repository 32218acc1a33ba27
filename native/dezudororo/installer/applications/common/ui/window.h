// The uninstaller's thin window layer: class registration, a window object reached from its window procedure
// through the window's user data, subclassing of an existing window (a control) whose messages the object
// sees first, and a modal dialog run from a template resource. The widget host, the hosted controls, the
// dialog frame and the wizard build on it.
//
//   class Popup : public WTLUtils::Window {
//     LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override { ... }
//   };
//   WTLUtils::RegisterWindowClass(L"MyPopup", CS_OWNDC, &WTLUtils::Window::Procedure);
//   popup.Create(L"MyPopup", nullptr, WS_POPUP, 0, {0, 0, 100, 100});
#pragma once

#include <windows.h>

namespace WTLUtils {

// Registers the class in the program's module with the arrow cursor and the program's icon 1 (large and its
// 16 by 16 form); registering an existing class again is no failure. False on another failure.
bool RegisterWindowClass(const wchar_t* name, UINT styles, WNDPROC procedure);

// For the catch-all block of a window or dialog procedure: logs the exception in flight (a Common::Error with
// its whole chain) with the message it escaped from; nothing may cross the system's message dispatch.
void LogHandlerFailure(UINT message);

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  // Destroys a window it created, or gives a subclassed one its procedure back.
  virtual ~Window();

  // Creates a window of a class whose procedure is Procedure; the object receives its messages from
  // WM_NCCREATE on. Null on failure.
  HWND Create(const wchar_t* class_name, HWND parent, DWORD style, DWORD ex_style, const RECT& rect,
              const wchar_t* title = L"", UINT_PTR id = 0);
  // Replaces the procedure of an existing window; its messages reach HandleMessage, and DefaultProcedure
  // calls the one it had. False when the window is already subclassed or the replacement fails.
  bool Subclass(HWND window);
  void Unsubclass();
  void Destroy();
  HWND GetHandle() const { return handle_; }

  // The class procedure of windows made by Create.
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 protected:
  // The messages of the window; the default hands them to DefaultProcedure. Exceptions are caught by the
  // procedure (the message then answers 0).
  virtual LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT DefaultProcedure(UINT message, WPARAM wparam, LPARAM lparam);
  // After WM_NCDESTROY, the handle already gone.
  virtual void OnFinalMessage() {}

 private:
  static LRESULT CALLBACK SubclassProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT Dispatch(Window* self, HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HWND handle_ = nullptr;
  WNDPROC previous_ = nullptr;  // of a subclassed window
};

// A modal dialog made from a dialog template of the program's module; its messages reach HandleDialogMessage
// from WM_INITDIALOG to WM_NCDESTROY.
//
//   class Question : public WTLUtils::Dialog { bool HandleDialogMessage(...) override { ... } };
//   INT_PTR answer = question.RunModal(owner, 500);
class Dialog {
 public:
  Dialog() = default;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;
  virtual ~Dialog() = default;

  // Runs the dialog until End; its result, or -1 when the template is missing or the window cannot be made.
  INT_PTR RunModal(HWND owner, WORD template_id);
  // Ends the modal run with the result (once the current message returns).
  void End(INT_PTR result);
  HWND GetHandle() const { return handle_; }
  // End was called during the current run.
  bool IsEnded() const { return ended_; }

 protected:
  // True when the message was handled; result is then its answer (the return value of WM_INITDIALOG and
  // of the colour messages, else the dialog's message result). Exceptions are caught (not handled).
  virtual bool HandleDialogMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) = 0;

 private:
  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HWND handle_ = nullptr;
  bool ended_ = false;
};

}  // namespace WTLUtils
