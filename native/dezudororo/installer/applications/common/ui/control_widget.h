// Widgets that host a native child window of the host window where drawn widgets cannot do the job: the
// control follows the widget's rectangle (moved by a scroll area's offset, cut by a clip object), shows and
// hides with it and takes the keyboard focus for it. On top of it: the single-line edit box with its drawn
// frame, the edit box with a grey hint while empty (the password field), and the read-only rich edit filled
// with RTF whose own scroll bar is cut off and replaced by a drawn one.
//
//   auto* password = new WTLWidgets::HintEditBoxWidget(L"Password", column, 300, 272, 32, L"Segoe UI", 10,
//   true); password->Show();
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "dezudororo/installer/applications/common/ui/scroll_area.h"
#include "dezudororo/installer/applications/common/ui/widgets.h"

namespace WTLWidgets {

class ControlWidget : public Object {
 public:
  ControlWidget(Object* parent, std::uint32_t command_id, int width, int height);
  ~ControlWidget() override;

  virtual HWND GetNativeWindow() const;
  // Creates the control under the parent window; null on failure.
  virtual HWND CreateNativeWindow(HWND parent) = 0;

  // Creates the control when the widget's own Visible bit is set and there is a host window; whether one
  // exists.
  bool EnsureNativeWindow();
  // Moves and sizes the control to the widget (with the control offset), clipped by the clip object, unless
  // updates are frozen.
  void PlaceNativeWindow();
  void ShowNativeWindow();

  void OnWindowsShown() override;
  void OnWindowsHidden() override;
  void OnUpdatesThawed() override;
  void Arrange() override;
  void SetPosition(int x, int y) override;
  void SetWidth(int width) override;
  void SetHeight(int height) override;
  void SetFixedWidth(int width) override;
  void SetFixedHeight(int height) override;
  void SetControlOffset(int dx, int dy) override;
  void SetFocused(bool on) override;
  bool IsFocused() const override;
  void Show() override;
  void Hide() override;

 protected:
  void DestroyNativeWindow();

  HWND native_ = nullptr;
  int dx_ = 0;
  int dy_ = 0;
};

// A single-line "EDIT" control in a drawn field and frame.
class EditBoxWidget : public ControlWidget {
 public:
  EditBoxWidget(Object* parent, std::uint32_t command_id, int width, int height,
                const std::wstring& font_family, float font_size, bool password);
  ~EditBoxWidget() override;

  virtual std::wstring GetControlText();
  virtual void SetControlText(const std::wstring& text);
  virtual void SetPasswordChar(wchar_t character);
  virtual void SetControlFont(HFONT font);
  virtual void SetHighlighted(bool on);
  virtual void SetReadOnly();

  HWND CreateNativeWindow(HWND parent) override;
  void SetEnabled(bool on) override;
  void Show() override;
  void Hide() override;
  bool HandlesEnter() const override;

  Object* GetField() const { return field_; }
  Object* GetFrame() const { return frame_; }

 protected:
  bool password_;
  HFONT font_handle_ = nullptr;
  Object* field_ = nullptr;
  Object* frame_ = nullptr;
};

// An edit box that shows a grey hint while its value is empty and it is not being edited. The host passes it
// the edit's focus notifications (NativeCommand) and colour requests (ApplyTextColor).
class HintEditBoxWidget : public EditBoxWidget {
 public:
  HintEditBoxWidget(const std::wstring& hint, Object* parent, std::uint32_t command_id, int width, int height,
                    const std::wstring& font_family, float font_size, bool password);

  virtual void RefreshDisplay();
  // The value in place of the hint; a value already shown stays as it is, with its caret and selection.
  virtual void OnEditFocusGained();
  virtual void OnEditFocusLost();
  virtual void ApplyTextColor(HDC dc);
  virtual void ShowValue();
  virtual void ShowHint();

  std::wstring GetControlText() override;
  void SetControlText(const std::wstring& text) override;
  // The new edit shows the hint or the value at once.
  HWND CreateNativeWindow(HWND parent) override;
  // EN_SETFOCUS and EN_KILLFOCUS of its own edit.
  void NativeCommand(UINT notification, UINT control_id) override;

  static constexpr COLORREF kValueColor = RGB(45, 49, 56);
  static constexpr COLORREF kHintColor = RGB(180, 190, 198);

 private:
  std::wstring value_;
  bool editing_ = false;
  std::wstring hint_;
};

class RichEditWidget;

// The drawn bar of a rich edit, answered from the control's own scroll information.
class RichEditWidgetScroll : public ScrollArea {
 public:
  explicit RichEditWidgetScroll(RichEditWidget* owner);
  int GetContentHeight() override;
  int GetScrollPosition() override;
  void SetScrollPosition(int position) override;
  void PaintScrollBar(PaintContext& context) override;
  bool IsOnThumb(int x, int y) override;
  void Paint(PaintContext& context) override;

 private:
  RichEditWidget* owner_;
};

// A read-only "RichEdit20W" filled with RTF (one byte of the stream in each UTF-16 unit of the text).
class RichEditWidget : public ControlWidget {
 public:
  // The replaced window procedure's record, in the control's user data.
  struct NativeRecord {
    HWND window = nullptr;
    WNDPROC previous = nullptr;
    RichEditWidget* owner = nullptr;
  };

  RichEditWidget(Object* parent, std::uint32_t command_id, int width, int height);
  ~RichEditWidget() override;

  // Creates the control when it can; the text is always empty (the RTF went into the control).
  virtual std::wstring QueryText();
  virtual void SetRichText(const std::wstring& rtf);

  HWND CreateNativeWindow(HWND parent) override;
  void Arrange() override;
  void OnMouseWheel(int x, int y, WPARAM wparam, LPARAM lparam) override;
  void SetBackgroundColor(Gdiplus::ARGB color) override;

  RichEditWidgetScroll* GetScroll() const { return scroll_; }

  static constexpr Gdiplus::ARGB kThumbColor = 0x8000204D;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  NativeRecord* record_ = nullptr;
  RichEditWidgetScroll* scroll_ = nullptr;
};

// The edit box's colours.
inline constexpr Gdiplus::ARGB kEditField = 0xFFFFFFFF;
inline constexpr Gdiplus::ARGB kEditFieldDisabled = 0xFFF0F0F0;
inline constexpr Gdiplus::ARGB kEditBorder = 0xFFE0E4E7;
inline constexpr Gdiplus::ARGB kEditBorderHighlighted = 0xFFD92C33;
inline constexpr Gdiplus::ARGB kEditReadOnly = 0xFFF4F6F7;

// An ARGB colour as a native colour value (red in the low byte, no alpha).
inline COLORREF ToColorRef(Gdiplus::ARGB color) {
  return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

// A GDI font of the family at the size in points for the screen's vertical resolution.
HFONT CreatePointFont(const std::wstring& family, float points, BYTE charset, LONG weight = FW_NORMAL,
                      bool underline = false);

}  // namespace WTLWidgets
