#include "dezudororo/installer/applications/common/ui/decorations.h"

#include <memory>

#include "common/text_format.h"
#include "common/translate.h"
#include "dezudororo/installer/applications/common/ui/images.h"
#include "dezudororo/installer/applications/common/ui/text_measure.h"
#include "dezudororo/installer/applications/common/ui/window.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

using WTLUtils::ScaleX;
using WTLUtils::ScaleY;
using WTLWidgets::Object;

namespace {

bool IsVistaOrLater() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 0;
  version.wServicePackMajor = 0;
  DWORDLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) !=
         FALSE;
}

int ImageWidth(Object* image) {
  return image != nullptr ? image->GetWidth() : 0;
}
int ImageHeight(Object* image) {
  return image != nullptr ? image->GetHeight() : 0;
}

}  // namespace

StyleFonts FontsFor(bool vista_or_later) {
  if (vista_or_later) return {L"Segoe UI Light", L"Segoe UI"};
  return {L"Tahoma", L"Tahoma"};
}

const StyleFonts& Styles() {
  static const StyleFonts fonts = FontsFor(IsVistaOrLater());
  return fonts;
}

std::wstring FormatVersionText(const std::wstring& pattern, unsigned a, unsigned b, unsigned c) {
  return Common::Format(pattern, {std::to_wstring(a), std::to_wstring(b), std::to_wstring(c)});
}

// TitleArea.

TitleArea::TitleArea(Object* parent) : ObjectHorizontalPacker(parent) {
  SetStretch(WTLWidgets::StretchVertical);
  caption_ = MakeBox(this, ScaleX(256), ScaleY(512), kNavy);
  caption_->SetTextAlignment(0);
  caption_->SetFontFamily(Styles().light_font);
  caption_->SetFontSize(22);
  caption_->SetTextColor(kTitleText);
  ReadCaption();
  caption_->Show();
  content_row_ = new WTLWidgets::ObjectHorizontalPacker(this);
  content_row_->SetStretch(WTLWidgets::StretchVertical);
  content_row_->Show();
}

void TitleArea::ReadCaption() {
  const std::unique_ptr<Gdiplus::Font> font = WTLWidgets::MakeFont(Styles().light_font, 22);
  const std::wstring text = Common::TranslateText(Ruskel::Msg::ErrorCaption);
  const int d = WTLWidgets::MeasureTextHeight(*font, text, ScaleX(256) - ScaleX(64) - ScaleX(24));
  caption_->SetText(text);
  caption_->SetInsets(ScaleX(24), ScaleX(64), ScaleX(24), ScaleY(512) - ScaleX(24) - d);
}

void TitleArea::ShowErrorCaption() {
  content_row_->Hide();
  caption_->Show();
}

void TitleArea::ShowContent() {
  content_row_->Show();
  caption_->Hide();
}

void TitleArea::UpdateTexts() {
  ReadCaption();
}

// TitleCorner.

TitleCorner::TitleCorner(Object* parent, const std::wstring& title, const ProgramVersion* version,
                         bool show_logo, bool has_language_button)
    : ObjectVerticalPacker(parent), version_(version), has_language_button_(has_language_button) {
  SetStretch(WTLWidgets::StretchVertical);
  SetBackgroundColor(kNavy);
  SetFixedWidth(ScaleX(256));
  SetWidth(ScaleX(256));
  if (show_logo) {
    auto* row = new WTLWidgets::ObjectHorizontalPacker(this);
    row->SetFixedWidth(ScaleX(256));
    row->SetWidth(ScaleX(256));
    row->SetFixedHeight(ScaleX(64));
    row->SetHeight(ScaleX(64));
    Object* logo = WTLWidgets::MakeImageObject(row, 2012);
    const int vertical = (ScaleX(64) - ImageHeight(logo)) / 2;
    row->SetInsets(ScaleX(24), ScaleX(256) - ScaleX(16) - ImageWidth(logo), vertical, vertical);
    row->Show();
  }
  title_ = new WTLWidgets::Label(this, title);
  title_->SetInsets(ScaleX(24), ScaleX(24), show_logo ? 0 : ScaleY(24), 0);
  title_->SetWidth(ScaleX(256));
  title_->SetFixedWidth(ScaleX(256));
  title_->SetFontSize(22);
  title_->SetFontFamily(Styles().light_font);
  title_->SetTextColor(kTitleText);
  AddSpacer(0, ScaleY(16), WTLWidgets::StretchNone);
  version_label_ = new WTLWidgets::Label(this, VersionText());
  version_label_->SetInsets(ScaleX(24), ScaleX(24), 0, 0);
  version_label_->SetWidth(ScaleX(256));
  version_label_->SetFixedWidth(ScaleX(256));
  version_label_->SetFontSize(9);
  version_label_->SetFontFamily(Styles().regular_font);
  version_label_->SetTextColor(kVersionText);
  AddSpacer(1, 1, WTLWidgets::StretchVertical);
  auto* buttons = new WTLWidgets::ObjectVerticalPacker(this);
  buttons->SetInsets(ScaleX(8), ScaleX(8), ScaleY(8), ScaleY(8));
  buttons->Show();
  if (has_language_button_) {
    language_row_ = MakeButtonRow(buttons, 2020, 139, Common::TranslateText(Ruskel::Msg::SetupLanguage));
  }
  help_row_ = MakeButtonRow(buttons, 2023, 177, Common::TranslateText(Ruskel::Msg::OpenHelp));
}

std::wstring TitleCorner::VersionText() const {
  const ProgramVersion none;
  const ProgramVersion& shown = version_ != nullptr ? *version_ : none;
  return FormatVersionText(Common::TranslateText(Ruskel::Msg::VersionPattern), shown.major, shown.minor,
                           shown.build);
}

void TitleCorner::ShowLanguageButton() {
  if (language_row_ != nullptr) language_row_->Show();
}

void TitleCorner::HideLanguageButton() {
  if (language_row_ != nullptr) language_row_->Hide();
}

void TitleCorner::UpdateTexts() {
  version_label_->SetText(VersionText());
}

Object* TitleCorner::MakeButtonRow(Object* packer, std::uint32_t image_id, std::uint32_t command_id,
                                   const std::wstring& text) {
  auto* row = new WTLWidgets::ObjectHorizontalPacker(packer);
  row->SetInsets(ScaleX(16), ScaleX(16), 0, 0);
  row->SetWidth(ScaleX(256) - 2 * ScaleX(8));
  row->SetFixedWidth(ScaleX(256) - 2 * ScaleX(8));
  row->SetHeight(ScaleY(48));
  row->SetFixedHeight(ScaleY(48));
  row->SetBackgroundColor(kNavy);
  row->SetHoverBackgroundColor(kRowHover);
  row->SetClickKind(WTLWidgets::PushButton);
  row->SetCommandId(command_id);
  row->SetFocusMode(WTLWidgets::TabStop);
  auto* icon_column = new WTLWidgets::ObjectHorizontalPacker(row);
  Object* icon = WTLWidgets::MakeImageObject(icon_column, image_id);
  const int vertical = (ScaleY(48) - ImageHeight(icon)) / 2;
  icon_column->SetInsets(0, 0, vertical, vertical);
  icon_column->Show();
  row->AddSpacer(ScaleX(8), 0, WTLWidgets::StretchNone);
  auto* label = new WTLWidgets::Label(row, text);
  label->SetTextColor(0xFFFFFFFF);
  label->SetFontSize(10);
  label->SetTextAlignment(0);
  row->Show();
  return row;
}

// WindowButtons.

WindowButtons::WindowButtons(Object* parent) : ObjectHorizontalPacker(parent) {
  AddSpacer(0, 0, WTLWidgets::StretchHorizontal);
  MakeWindowButton(this, 1936, 1937, 1938, 2);
  close_ = MakeWindowButton(this, 1940, 1941, 1942, 1);
  close_->SetImage(WTLWidgets::StretchedDisabled, WTLUtils::ImageCache::GetImage(1943));
  Show();
}

Object* WindowButtons::MakeWindowButton(Object* parent, std::uint32_t normal, std::uint32_t hover,
                                        std::uint32_t pressed, std::uint32_t command_id) {
  auto* button = new Object(parent);
  button->SetFixedWidth(ScaleX(32));
  button->SetFixedHeight(ScaleY(32));
  button->SetImage(WTLWidgets::StretchedNormal, WTLUtils::ImageCache::GetImage(normal));
  button->SetImage(WTLWidgets::StretchedHover, WTLUtils::ImageCache::GetImage(hover));
  button->SetImage(WTLWidgets::StretchedPressed, WTLUtils::ImageCache::GetImage(pressed));
  button->SetClickKind(WTLWidgets::PushButton);
  button->SetCommandId(command_id);
  button->Show();
  return button;
}

void WindowButtons::SetEnabled(bool on) {
  close_->SetEnabled(on);
  close_->Invalidate();
}

bool WindowButtons::IsEnabled() const {
  return close_->IsEnabled();
}

// WindowShade.

namespace {
constexpr wchar_t kShadeClass[] = L"HALBRINInstallerHWNDShade";
}  // namespace

WindowShade::~WindowShade() {
  Destroy();
}

int WindowShade::Border() {
  return ScaleX(5);
}

std::vector<WindowShade::Piece> WindowShade::Pieces(int w, int h) {
  const int b = Border();
  return {{1920, {0, 0, b, b}},
          {1927, {b, 0, w - 2 * b, b}},
          {1922, {w - b, 0, b, b}},
          {1921, {0, b, b, h - 2 * b}},
          {1923, {w - b, b, b, h - 2 * b}},
          {1924, {0, h - b, b, b}},
          {1925, {b, h - b, w - 2 * b, b}},
          {1926, {w - b, h - b, b, b}}};
}

Gdiplus::Status WindowShade::PaintPieces(HDC dc, int width, int height) {
  Gdiplus::Graphics graphics(dc);
  WTLWidgets::PaintContext context{graphics};
  context.Record(graphics.Clear(Gdiplus::Color(0x00000000)));
  for (const Piece& piece : Pieces(width, height)) {
    Gdiplus::Image* image = WTLUtils::ImageCache::GetImage(piece.image);
    if (image == nullptr) continue;
    const Gdiplus::Rect target(piece.rect.left, piece.rect.top, piece.rect.right, piece.rect.bottom);
    context.Record(graphics.DrawImage(image, target, 0, 0, static_cast<INT>(image->GetWidth()),
                                      static_cast<INT>(image->GetHeight()), Gdiplus::UnitPixel));
  }
  return context.status;
}

LRESULT CALLBACK WindowShade::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const auto owner = reinterpret_cast<HWND>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SETFOCUS:
      SetFocus(reinterpret_cast<HWND>(wparam));
      return 0;
    case WM_CLOSE:
    case WM_MOUSEWHEEL:
      if (owner != nullptr) SendMessageW(owner, message, wparam, lparam);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

void WindowShade::Update(bool force) {
  if (owner_ == nullptr) return;
  if (shadow_ == nullptr) {
    WTLUtils::RegisterWindowClass(kShadeClass, CS_OWNDC | CS_SAVEBITS, &WindowShade::Procedure);
    shadow_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT, kShadeClass, L"",
                              WS_POPUP, GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2,
                              1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (shadow_ == nullptr) return;
    EnableWindow(shadow_, FALSE);
    SetWindowLongPtrW(shadow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner_));
  }
  const int b = Border();
  RECT target{};
  GetWindowRect(owner_, &target);
  InflateRect(&target, b, b);
  RECT current{};
  GetWindowRect(shadow_, &current);
  if (force || !EqualRect(&target, &current)) {
    SetWindowPos(shadow_, HWND_TOP, target.left, target.top, target.right - target.left,
                 target.bottom - target.top, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  }
  RECT placed{};
  GetWindowRect(shadow_, &placed);
  HDC screen = GetDC(nullptr);
  WTLUtils::LayeredPaintBuffer buffer(screen, placed, shadow_);
  if (buffer.GetDC() != nullptr) {
    PaintPieces(buffer.GetDC(), placed.right - placed.left, placed.bottom - placed.top);
    buffer.Present();
  }
  ReleaseDC(nullptr, screen);
}

void WindowShade::Destroy() {
  if (shadow_ == nullptr) return;
  DestroyWindow(shadow_);
  shadow_ = nullptr;
}

// SolidBarScrollArea.

namespace {
int BarWidth() {
  return ScaleX(4);
}
int RightMargin() {
  return ScaleX(4);
}
}  // namespace

SolidBarScrollArea::SolidBarScrollArea(Object* parent) : ScrollArea(parent, ScaleX(16)) {}

int SolidBarScrollArea::GetLayoutWidth() {
  return width_ - RightMargin() - BarWidth();
}

void SolidBarScrollArea::PaintScrollBar(WTLWidgets::PaintContext& context) {
  Gdiplus::SolidBrush brush{Gdiplus::Color(kScrollBar)};
  const Gdiplus::Status status = context.graphics.FillRectangle(
      &brush, x_ + width_ - RightMargin() - BarWidth(), y_ + GetThumbOffset(), BarWidth(), GetThumbLength());
  context.Record(status);
  RecordStatus(status);
}

bool SolidBarScrollArea::IsOnThumb(int x, int y) {
  const int offset = GetThumbOffset();
  return x > GetLayoutWidth() + x_ && y > offset + y_ && y < offset + GetThumbLength() + y_ + 4;
}

void SolidBarScrollArea::OnWindowsShown() {
  if (!IsShownInTree()) return;
  if (NeedsScrolling()) {
    const int width = GetLayoutWidth();
    for (Object* child : GetChildren()) {
      child->SetWidth(width);
      child->SetFixedWidth(width);
    }
  }
  ScrollArea::OnWindowsShown();
}

// Factories.

Object* MakeBox(Object* parent, int width, int height, Gdiplus::ARGB color) {
  auto* box = new Object(parent);
  box->SetWidth(width);
  box->SetHeight(height);
  box->SetBackgroundColor(color);
  return box;
}

WTLWidgets::Label* MakeTextLabel(Object* parent, const std::wstring& text) {
  auto* label = new WTLWidgets::Label(parent, text);
  label->Hide();
  label->SetFontSize(10);
  label->SetTextColor(kBodyText);
  label->SetTextAlignment(0);
  return label;
}

WTLWidgets::ObjectCStaticEx* MakeMarkupText(Object* parent, int width, int height) {
  auto* text = new WTLWidgets::ObjectCStaticEx(parent, width, height);
  for (Object* ancestor = parent; ancestor != nullptr; ancestor = ancestor->GetParent()) {
    if ((ancestor->GetBackgroundColor() >> 24) != 0) {
      text->SetBackgroundColor(ancestor->GetBackgroundColor());
      break;
    }
  }
  text->SetFontSize(10);
  text->SetTextColor(kBodyText);
  return text;
}

WTLWidgets::Button* MakeLinkButton(Object* parent, const std::wstring& text, std::uint32_t command_id) {
  auto* button = new WTLWidgets::Button(parent, text, command_id);
  button->SetFontFamily(Styles().regular_font);
  button->SetFontSize(10);
  button->SetTextColor(0xFF3A67A6);
  button->SetHoverTextColor(0xFF599EFF);
  button->UpdateFont();
  button->SetHeight(ScaleY(32));
  button->SetFixedHeight(ScaleY(32));
  button->SetTextAlignment(1);
  button->SetClickKind(WTLWidgets::PushText);
  button->Show();
  return button;
}

WTLWidgets::LabelledCheckBox* MakeCheckBoxRow(Object* parent, const std::wstring& text,
                                              const std::wstring& description, std::uint32_t command_id) {
  auto* row = new WTLWidgets::LabelledCheckBox(parent, text, description, command_id, ScaleX(16), ScaleX(8));
  row->SetUncheckedImages(2000, 2001, 2001, 1998);
  row->SetCheckedImages(2002, 2003, 2003, 1999);
  row->GetLabel()->SetFontSize(10);
  row->GetLabel()->SetTextColor(kBodyText);
  return row;
}

Object* MakeCentredImage(Object* parent, std::uint32_t image_id) {
  auto* packer = new WTLWidgets::ObjectVerticalPacker(parent);
  packer->Show();
  Object* image = WTLWidgets::MakeImageObject(packer, image_id);
  const int side = (parent->GetWidth() - image->GetWidth()) / 2;
  packer->SetInsets(side, side, 0, 0);
  return image;
}

WTLWidgets::HintEditBoxWidget* MakeHintEditBox(const std::wstring& hint, Object* parent,
                                               std::uint32_t command_id, int width, int height,
                                               const std::wstring& font_family, float font_size,
                                               bool password) {
  auto* box = new WTLWidgets::HintEditBoxWidget(hint, parent, command_id, width, height, font_family,
                                                font_size, password);
  box->Show();
  return box;
}

namespace {

WTLWidgets::ColorButton* MakeStyledButton(Object* parent, const std::wstring& text, std::uint32_t command_id,
                                          int min_width, int max_width, int height, float font_size,
                                          const std::wstring& font_family, const WTLWidgets::ColorSet& centre,
                                          const WTLWidgets::ColorSet& edges,
                                          const WTLWidgets::ColorSet& texts, int edge_width) {
  return new WTLWidgets::ColorButton(parent, text, command_id, min_width, max_width, height, ScaleY(8),
                                     font_size, font_family, centre, edges, texts, edge_width);
}

}  // namespace

WTLWidgets::ColorButton* MakeOutlineButton(Object* parent, const std::wstring& text, std::uint32_t command_id,
                                           int min_width, int max_width, int height, float font_size,
                                           const std::wstring& font_family) {
  return MakeStyledButton(parent, text, command_id, min_width, max_width, height, font_size, font_family,
                          {0x00000000, 0xFFC7E1F9, 0xFF9ACAEF, 0x00000000},
                          {0xFF326BAF, 0xFF326BAF, 0xFF326BAF, 0x55326BAF},
                          {0xFF326BAF, 0xFF326BAF, 0xFF326BAF, 0x55326BAF}, 2);
}

WTLWidgets::ColorButton* MakePrimaryButton(Object* parent, const std::wstring& text, std::uint32_t command_id,
                                           int min_width, int max_width, int height, float font_size,
                                           const std::wstring& font_family) {
  auto* button = MakeStyledButton(parent, text, command_id, min_width, max_width, height, font_size,
                                  font_family, {0xFF9BC225, 0xFF83AD00, 0xFF759B00, 0x809BC225},
                                  {0xFF74AB16, 0xFF647F11, 0xFF647F11, 0x8074AB16},
                                  {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 2);
  button->SetClickKind(button->GetClickKind() | WTLWidgets::DefaultButton);
  return button;
}

WTLWidgets::ColorButton* MakeLightButton(Object* parent, const std::wstring& text, std::uint32_t command_id,
                                         int min_width, int max_width, int height, float font_size,
                                         const std::wstring& font_family) {
  return MakeStyledButton(parent, text, command_id, min_width, max_width, height, font_size, font_family,
                          {0x00000000, 0xFFD6E7FF, 0xFFD1DCEC, 0x00000000},
                          {0xFFE0E4E7, 0xFFB3C4DE, 0xFFB3C4DE, 0xFFE0E4E7},
                          {0xFF3A67A6, 0xFF3A67A6, 0xFF3A67A6, 0xFFB4BEC6}, 1);
}

}  // namespace HalbrinInstaller
