#include "dezudororo/installer/applications/common/ui/control_widget.h"

#include <richedit.h>

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <cstring>

#include "dezudororo/installer/applications/common/ui/text_measure.h"
#include "dezudororo/installer/applications/common/ui/window.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"

namespace WTLWidgets {

HFONT CreatePointFont(const std::wstring& family, float points, BYTE charset, LONG weight, bool underline) {
  LOGFONTW font{};
  const int tenths = static_cast<int>(points * 10);
  font.lfHeight = -std::abs(MulDiv(tenths, WTLUtils::GetScreenDpi()->y, 720));
  font.lfWeight = weight;
  font.lfUnderline = underline ? TRUE : FALSE;
  font.lfCharSet = charset;
  lstrcpynW(font.lfFaceName, family.c_str(), LF_FACESIZE);
  return CreateFontIndirectW(&font);
}

// ControlWidget.

ControlWidget::ControlWidget(Object* parent, std::uint32_t command_id, int width, int height)
    : Object(parent) {
  SetFocusMode(TabStop);
  Object::SetWidth(width);
  Object::SetFixedWidth(width);
  Object::SetHeight(height);
  SetCommandId(command_id);
}

ControlWidget::~ControlWidget() {
  DestroyNativeWindow();
}

void ControlWidget::DestroyNativeWindow() {
  if (native_ == nullptr) return;
  const HWND window = native_;
  native_ = nullptr;
  DestroyWindow(window);
}

HWND ControlWidget::GetNativeWindow() const {
  return native_;
}

bool ControlWidget::EnsureNativeWindow() {
  if (native_ == nullptr && HasState(Visible)) {
    if (const HWND host = GetHostWindow()) {
      const HWND made = CreateNativeWindow(host);
      if (made != nullptr) native_ = made;
    }
  }
  return native_ != nullptr;
}

void ControlWidget::PlaceNativeWindow() {
  if (AreUpdatesFrozen() || !EnsureNativeWindow()) return;
  const int height = GetHeight();
  if (clip_object_ != nullptr) {
    const RECT control{x_ + dx_, y_ + dy_, x_ + dx_ + width_, y_ + dy_ + height};
    const RECT clip{clip_object_->GetX(), clip_object_->GetY(),
                    clip_object_->GetX() + clip_object_->GetWidth(),
                    clip_object_->GetY() + clip_object_->GetHeight()};
    RECT both{};
    HRGN region = IntersectRect(&both, &control, &clip)
                      ? CreateRectRgn(both.left - control.left, both.top - control.top,
                                      both.right - control.left, both.bottom - control.top)
                      : CreateRectRgn(0, 0, 0, 0);
    if (region != nullptr && !SetWindowRgn(native_, region, TRUE)) DeleteObject(region);
  }
  SetWindowPos(native_, HWND_BOTTOM, x_ + dx_, y_ + dy_, width_, height, SWP_NOACTIVATE);
  RedrawWindow(native_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void ControlWidget::ShowNativeWindow() {
  if (!EnsureNativeWindow()) return;
  if (IsShownInTree()) {
    ShowWindow(native_, SW_SHOWNA);
    PlaceNativeWindow();
  } else {
    ShowWindow(native_, SW_HIDE);
  }
}

void ControlWidget::OnWindowsShown() {
  Object::OnWindowsShown();
  ShowNativeWindow();
}

void ControlWidget::OnWindowsHidden() {
  Object::OnWindowsHidden();
  ShowNativeWindow();
}

void ControlWidget::OnUpdatesThawed() {
  Object::OnUpdatesThawed();
  PlaceNativeWindow();
}

void ControlWidget::Arrange() {
  PlaceNativeWindow();
}

void ControlWidget::SetPosition(int x, int y) {
  if (x == x_ && y == y_) return;
  Object::SetPosition(x, y);
  PlaceNativeWindow();
}

void ControlWidget::SetWidth(int width) {
  if (width == width_) return;
  Object::SetWidth(width);
  PlaceNativeWindow();
}

void ControlWidget::SetHeight(int height) {
  if (height == height_) return;
  Object::SetHeight(height);
  PlaceNativeWindow();
}

void ControlWidget::SetFixedWidth(int width) {
  if (width == fixed_width_) return;
  Object::SetFixedWidth(width);
  PlaceNativeWindow();
}

void ControlWidget::SetFixedHeight(int height) {
  if (height == fixed_height_) return;
  Object::SetFixedHeight(height);
  PlaceNativeWindow();
}

void ControlWidget::SetControlOffset(int dx, int dy) {
  dx_ = dx;
  dy_ = dy;
  PlaceNativeWindow();
}

void ControlWidget::SetFocused(bool on) {
  if (native_ == nullptr) return;
  if (on) {
    SetFocus(native_);
  } else {
    FocusHost();
  }
}

bool ControlWidget::IsFocused() const {
  return native_ != nullptr && GetFocus() == native_;
}

void ControlWidget::Show() {
  if (HasState(Visible)) return;
  SetVisible(true);
  ShowNativeWindow();
}

void ControlWidget::Hide() {
  if (!HasState(Visible)) return;
  SetVisible(false);
  ShowNativeWindow();
}

// EditBoxWidget.

namespace {

// The frame and the field around an edit box.
class EditBoxWidgetFrame : public ObjectHorizontalPacker {
 public:
  using ObjectHorizontalPacker::ObjectHorizontalPacker;
};

class EditBoxWidgetField : public ObjectHorizontalPacker {
 public:
  using ObjectHorizontalPacker::ObjectHorizontalPacker;
};

Object* MakeEditField(Object* parent, int width, int height, const std::wstring& family, float size) {
  auto* frame = new EditBoxWidgetFrame(parent);
  frame->SetWidth(width);
  frame->SetFixedWidth(width);
  frame->SetHeight(height);
  frame->SetInsets(1, 1, 1, 1);
  auto* field = new EditBoxWidgetField(frame);
  field->SetWidth(width - 2);
  field->SetFixedWidth(width - 2);
  field->SetHeight(height - 2);
  const std::unique_ptr<Gdiplus::Font> font = MakeFont(family, size);
  const int letter = MeasureTextHeight(*font, L"a", width - 2);
  field->SetInsets(0, 0, (height - 2 - letter) / 2 + 1, 0);
  return field;
}

}  // namespace

EditBoxWidget::EditBoxWidget(Object* parent, std::uint32_t command_id, int width, int height,
                             const std::wstring& font_family, float font_size, bool password)
    : ControlWidget(MakeEditField(parent, width, height, font_family, font_size), command_id, width - 4,
                    height - 4),
      password_(password) {
  field_ = parent_;
  frame_ = field_->GetParent();
  font_handle_ = CreatePointFont(font_family, font_size, DEFAULT_CHARSET);
  field_->SetBackgroundColor(kEditField);
  field_->Show();
  frame_->SetBackgroundColor(kEditBorder);
  frame_->Show();
}

EditBoxWidget::~EditBoxWidget() {
  DestroyNativeWindow();
  if (font_handle_ != nullptr) DeleteObject(font_handle_);
}

HWND EditBoxWidget::CreateNativeWindow(HWND parent) {
  const DWORD style = 0x50010080 | (password_ ? ES_PASSWORD : 0);
  const HWND window = CreateWindowExW(
      0, L"EDIT", L"", style, x_, y_, fixed_width_ != -1 ? fixed_width_ : width_, GetHeight(), parent,
      reinterpret_cast<HMENU>(static_cast<UINT_PTR>(command_id_)), GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr && font_handle_ != nullptr) {
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font_handle_), TRUE);
  }
  return window;
}

std::wstring EditBoxWidget::GetControlText() {
  if (!EnsureNativeWindow()) return {};
  const int length = GetWindowTextLengthW(native_);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(native_, text.data(), length + 1)));
  return text;
}

void EditBoxWidget::SetControlText(const std::wstring& text) {
  if (EnsureNativeWindow()) SetWindowTextW(native_, text.c_str());
}

void EditBoxWidget::SetPasswordChar(wchar_t character) {
  if (EnsureNativeWindow()) SendMessageW(native_, EM_SETPASSWORDCHAR, character, 0);
}

void EditBoxWidget::SetControlFont(HFONT font) {
  const bool exists = EnsureNativeWindow();
  if (font_handle_ != nullptr && font_handle_ != font) DeleteObject(font_handle_);
  font_handle_ = font;
  if (exists) SendMessageW(native_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void EditBoxWidget::SetHighlighted(bool on) {
  if (EnsureNativeWindow()) frame_->SetBackgroundColor(on ? kEditBorderHighlighted : kEditBorder);
}

void EditBoxWidget::SetReadOnly() {
  if (!EnsureNativeWindow()) return;
  SendMessageW(native_, EM_SETREADONLY, TRUE, 0);
  field_->SetBackgroundColor(kEditReadOnly);
  frame_->SetBackgroundColor(kEditReadOnly);
  SetBackgroundColor(kEditReadOnly);
}

void EditBoxWidget::SetEnabled(bool on) {
  if (!EnsureNativeWindow()) return;
  EnableWindow(native_, on);
  field_->SetBackgroundColor(on ? kEditField : kEditFieldDisabled);
  ControlWidget::SetEnabled(on);
}

void EditBoxWidget::Show() {
  ControlWidget::Show();
  field_->Show();
  frame_->Show();
}

void EditBoxWidget::Hide() {
  ControlWidget::Hide();
  field_->Hide();
  frame_->Hide();
}

bool EditBoxWidget::HandlesEnter() const {
  return false;
}

// HintEditBoxWidget.

HintEditBoxWidget::HintEditBoxWidget(const std::wstring& hint, Object* parent, std::uint32_t command_id,
                                     int width, int height, const std::wstring& font_family, float font_size,
                                     bool password)
    : EditBoxWidget(parent, command_id, width, height, font_family, font_size, password), hint_(hint) {}

HWND HintEditBoxWidget::CreateNativeWindow(HWND parent) {
  const HWND window = EditBoxWidget::CreateNativeWindow(parent);
  if (window != nullptr) {
    native_ = window;
    RefreshDisplay();
  }
  return window;
}

std::wstring HintEditBoxWidget::GetControlText() {
  if (!EnsureNativeWindow()) return {};
  return editing_ ? EditBoxWidget::GetControlText() : value_;
}

void HintEditBoxWidget::SetControlText(const std::wstring& text) {
  if (!EnsureNativeWindow()) return;
  value_ = text;
  RefreshDisplay();
}

void HintEditBoxWidget::RefreshDisplay() {
  if (!EnsureNativeWindow()) return;
  if (!value_.empty() || editing_) {
    ShowValue();
  } else {
    ShowHint();
  }
}

void HintEditBoxWidget::OnEditFocusGained() {
  if (!EnsureNativeWindow()) return;
  editing_ = true;
  // An edit that already shows the value keeps it untouched: setting the text again would put the caret before
  // what was typed whenever the focus comes back (after another window's turn, say).
  if (value_.empty() || EditBoxWidget::GetControlText() != value_) ShowValue();
}

void HintEditBoxWidget::OnEditFocusLost() {
  if (!EnsureNativeWindow() || !editing_) return;
  editing_ = false;
  value_ = EditBoxWidget::GetControlText();
  if (value_.empty()) ShowHint();
}

void HintEditBoxWidget::ApplyTextColor(HDC dc) {
  if (!EnsureNativeWindow()) return;
  ::SetTextColor(dc, !value_.empty() || editing_ ? kValueColor : kHintColor);
}

void HintEditBoxWidget::ShowValue() {
  if (!EnsureNativeWindow()) return;
  if (password_) SendMessageW(native_, EM_SETPASSWORDCHAR, L'*', 0);
  SetWindowTextW(native_, value_.c_str());
}

void HintEditBoxWidget::ShowHint() {
  if (!EnsureNativeWindow()) return;
  if (password_) SendMessageW(native_, EM_SETPASSWORDCHAR, 0, 0);
  SetWindowTextW(native_, hint_.c_str());
}

void HintEditBoxWidget::NativeCommand(UINT notification, UINT control_id) {
  EditBoxWidget::NativeCommand(notification, control_id);
  if (control_id != command_id_) return;
  if (notification == EN_SETFOCUS) OnEditFocusGained();
  if (notification == EN_KILLFOCUS) OnEditFocusLost();
}

// RichEditWidget.

namespace {

struct StreamCookie {
  const std::wstring* text;
  std::size_t position;
};

DWORD CALLBACK StreamOut(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given) {
  auto* source = reinterpret_cast<StreamCookie*>(cookie);
  const std::size_t left = source->text->size() - source->position;
  const std::size_t count = std::min(left, static_cast<std::size_t>(std::max<LONG>(wanted, 0)));
  for (std::size_t i = 0; i < count; ++i) {
    buffer[i] = static_cast<BYTE>((*source->text)[source->position + i] & 0xFF);
  }
  source->position += count;
  *given = static_cast<LONG>(count);
  return 0;
}

void LoadRichEditLibrary() {
  static const HMODULE library = LoadLibraryW(L"riched20.dll");
  (void)library;
}

}  // namespace

RichEditWidget::RichEditWidget(Object* parent, std::uint32_t command_id, int width, int height)
    : ControlWidget(parent, command_id, width, height) {
  scroll_ = new RichEditWidgetScroll(this);
  scroll_->Show();
  Object::SetBackgroundColor(0xFFFFFFFF);
  scroll_->SetBackgroundColor(0xFFFFFFFF);
}

RichEditWidget::~RichEditWidget() {
  if (record_ != nullptr) {
    if (IsWindow(record_->window)) {
      SetWindowLongPtrW(record_->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record_->previous));
      SetWindowLongPtrW(record_->window, GWLP_USERDATA, 0);
    }
    DestroyNativeWindow();
    delete record_;
    record_ = nullptr;
  }
}

LRESULT CALLBACK RichEditWidget::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* record = reinterpret_cast<NativeRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (record == nullptr || record->previous == nullptr)
    return DefWindowProcW(window, message, wparam, lparam);
  try {
    if (message == WM_GETDLGCODE) {
      return CallWindowProcW(record->previous, window, message, wparam, lparam) & ~static_cast<LRESULT>(0x8);
    }
    if (message == WM_TIMER && record->owner != nullptr) record->owner->Invalidate();
  } catch (...) {
    WTLUtils::LogHandlerFailure(message);
  }
  return CallWindowProcW(record->previous, window, message, wparam, lparam);
}

HWND RichEditWidget::CreateNativeWindow(HWND parent) {
  LoadRichEditLibrary();
  const HWND window = CreateWindowExW(0, L"RichEdit20W", L"", 0x50200004, 0, 0, 1, 1, parent, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return nullptr;
  delete record_;
  record_ = new NativeRecord{window, nullptr, this};
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record_));
  record_->previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RichEditWidget::Procedure)));
  native_ = window;  // the set-up below already works on it
  SendMessageW(window, EM_SETWORDWRAPMODE, WBF_WORDWRAP | WBF_WORDBREAK, 0);
  SendMessageW(window, EM_SETREADONLY, TRUE, 0);
  SendMessageW(window, EM_AUTOURLDETECT, TRUE, 0);
  const LRESULT mask = SendMessageW(window, EM_GETEVENTMASK, 0, 0);
  SendMessageW(window, EM_SETEVENTMASK, 0, mask | 0x0400040C);
  const Gdiplus::ARGB background = GetBackgroundColor();
  SendMessageW(window, EM_SETBKGNDCOLOR, 0, ToColorRef(background));
  SetRichText(text_);
  Show();
  Arrange();
  return window;
}

std::wstring RichEditWidget::QueryText() {
  EnsureNativeWindow();
  return {};
}

void RichEditWidget::SetRichText(const std::wstring& rtf) {
  if (!EnsureNativeWindow()) {
    SetText(rtf);
    return;
  }
  SendMessageW(native_, EM_EXLIMITTEXT, 0, static_cast<LPARAM>(rtf.size()));
  StreamCookie cookie{&rtf, 0};
  EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&cookie), 0, &StreamOut};
  SendMessageW(native_, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
}

void RichEditWidget::Arrange() {
  ControlWidget::Arrange();
  if (native_ == nullptr) return;
  const int bar = GetSystemMetrics(SM_CXVSCROLL);
  HRGN region = CreateRectRgn(0, 0, width_ - bar, GetHeight());
  if (region != nullptr && !SetWindowRgn(native_, region, TRUE)) DeleteObject(region);
  scroll_->SetHeight(GetHeight());
  scroll_->SetWidth(bar);
  scroll_->SetPosition(x_ + width_ - bar, y_);
}

void RichEditWidget::OnMouseWheel(int, int, WPARAM wparam, LPARAM lparam) {
  if (native_ != nullptr) SendMessageW(native_, WM_MOUSEWHEEL, wparam, lparam);
}

void RichEditWidget::SetBackgroundColor(Gdiplus::ARGB color) {
  ControlWidget::SetBackgroundColor(color);
  if (native_ != nullptr) {
    SendMessageW(native_, EM_SETBKGNDCOLOR, 0, ToColorRef(color));
  }
  if (scroll_ != nullptr) scroll_->SetBackgroundColor(color);
}

// RichEditWidgetScroll.

RichEditWidgetScroll::RichEditWidgetScroll(RichEditWidget* owner) : ScrollArea(owner, 20), owner_(owner) {}

namespace {

SCROLLINFO VerticalInfo(HWND window) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_POS | SIF_TRACKPOS;
  if (window == nullptr || !GetScrollInfo(window, SB_VERT, &info)) info = SCROLLINFO{};
  return info;
}

}  // namespace

int RichEditWidgetScroll::GetContentHeight() {
  return VerticalInfo(owner_->GetNativeWindow()).nMax;
}

int RichEditWidgetScroll::GetScrollPosition() {
  return VerticalInfo(owner_->GetNativeWindow()).nPos;
}

void RichEditWidgetScroll::SetScrollPosition(int position) {
  if (const HWND window = owner_->GetNativeWindow()) {
    POINT point{0, position};
    SendMessageW(window, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&point));
  }
}

void RichEditWidgetScroll::PaintScrollBar(PaintContext& context) {
  Gdiplus::SolidBrush brush{Gdiplus::Color(RichEditWidget::kThumbColor)};
  context.Record(context.graphics.FillRectangle(&brush, x_, y_ + GetThumbOffset(), width_, GetThumbLength()));
}

bool RichEditWidgetScroll::IsOnThumb(int x, int y) {
  const int top = y_ + GetThumbOffset();
  return x > x_ && y > top && y < top + GetThumbLength();
}

void RichEditWidgetScroll::Paint(PaintContext& context) {
  if (!IsShownInTree()) return;
  Object::Paint(context);
  PaintScrollBar(context);
}

}  // namespace WTLWidgets
