// The look of the uninstaller's frameless window: the dark left column (TitleArea) with its title corner
// (logo, title, version, language and help rows), the minimise and close buttons of a page's top row
// (WindowButtons), the drop shadow drawn by a layered window (WindowShade), a scroll area with a thin solid
// bar, and the factories that build widgets in the program's colours, fonts and sizes. Sizes are pixels at
// 96 DPI scaled once (Styles()).
//
//   auto* next = HalbrinInstaller::MakePrimaryButton(row, L"Next", 140, 96, 300, 32, 10,
//   Styles().regular_font);
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "dezudororo/installer/applications/common/ui/control_widget.h"
#include "dezudororo/installer/applications/common/ui/labels.h"
#include "dezudororo/installer/applications/common/ui/scroll_area.h"
#include "dezudororo/installer/applications/common/ui/static_ex.h"

namespace HalbrinInstaller {

inline constexpr Gdiplus::ARGB kNavy = 0xFF00204D;
inline constexpr Gdiplus::ARGB kRowHover = 0xFF556FB0;
inline constexpr Gdiplus::ARGB kTitleText = 0xFFF4F6F7;
inline constexpr Gdiplus::ARGB kVersionText = 0xFF9398A2;
inline constexpr Gdiplus::ARGB kScrollBar = 0x8000204D;
inline constexpr Gdiplus::ARGB kBodyText = 0xFF2D3138;

// The fonts by Windows version: "Segoe UI Light"/"Segoe UI" from 6.0 on, else "Tahoma" for both.
struct StyleFonts {
  std::wstring light_font;
  std::wstring regular_font;
};
const StyleFonts& Styles();
// The choice for a system that is (or is not) 6.0 or later.
StyleFonts FontsFor(bool vista_or_later);

struct ProgramVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned build = 0;
};

// The pattern with {0}, {1} and {2} replaced by the three numbers in decimal.
std::wstring FormatVersionText(const std::wstring& pattern, unsigned a, unsigned b, unsigned c);

class TitleArea : public WTLWidgets::ObjectHorizontalPacker {
 public:
  explicit TitleArea(WTLWidgets::Object* parent);
  WTLWidgets::ObjectHorizontalPacker* GetContentRow() const { return content_row_; }
  WTLWidgets::Object* GetCaption() const { return caption_; }
  void ShowErrorCaption();
  void ShowContent();
  // Reads the caption again; the children are not told.
  void UpdateTexts() override;

 private:
  void ReadCaption();

  WTLWidgets::Object* caption_ = nullptr;
  WTLWidgets::ObjectHorizontalPacker* content_row_ = nullptr;
};

class TitleCorner : public WTLWidgets::ObjectVerticalPacker {
 public:
  TitleCorner(WTLWidgets::Object* parent, const std::wstring& title, const ProgramVersion* version,
              bool show_logo, bool has_language_button);
  void ShowLanguageButton();
  void HideLanguageButton();
  // Sets the version label again from the translated pattern; the children are not told.
  void UpdateTexts() override;

  WTLWidgets::Label* GetTitleLabel() const { return title_; }
  WTLWidgets::Label* GetVersionLabel() const { return version_label_; }
  WTLWidgets::Object* GetLanguageRow() const { return language_row_; }
  WTLWidgets::Object* GetHelpRow() const { return help_row_; }

  static WTLWidgets::Object* MakeButtonRow(WTLWidgets::Object* packer, std::uint32_t image_id,
                                           std::uint32_t command_id, const std::wstring& text);

 private:
  std::wstring VersionText() const;

  const ProgramVersion* version_;
  WTLWidgets::Label* title_ = nullptr;
  WTLWidgets::Label* version_label_ = nullptr;
  WTLWidgets::Object* language_row_ = nullptr;
  WTLWidgets::Object* help_row_ = nullptr;
  bool has_language_button_;
};

class WindowButtons : public WTLWidgets::ObjectHorizontalPacker {
 public:
  explicit WindowButtons(WTLWidgets::Object* parent);
  // The close button only.
  void SetEnabled(bool on) override;
  bool IsEnabled() const override;
  WTLWidgets::Object* GetCloseButton() const { return close_; }

  static WTLWidgets::Object* MakeWindowButton(WTLWidgets::Object* parent, std::uint32_t normal,
                                              std::uint32_t hover, std::uint32_t pressed,
                                              std::uint32_t command_id);

 private:
  WTLWidgets::Object* close_ = nullptr;
};

// The owner window's drop shadow: a layered, click-through popup b pixels larger on every side, painted
// from eight PNG pieces.
class WindowShade {
 public:
  WindowShade() = default;
  ~WindowShade();
  WindowShade(const WindowShade&) = delete;
  WindowShade& operator=(const WindowShade&) = delete;

  void SetOwner(HWND owner) { owner_ = owner; }
  void Update(bool force);
  void Destroy();
  HWND GetWindow() const { return shadow_; }
  static int Border();

  // The pieces drawn for a shadow of that size, as (image identifier, destination) pairs in drawing order.
  struct Piece {
    std::uint32_t image;
    RECT rect;  // left, top, width, height
  };
  static std::vector<Piece> Pieces(int width, int height);
  // Paints the pieces into a paint buffer's device context (filled with transparent black first).
  static Gdiplus::Status PaintPieces(HDC dc, int width, int height);

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HWND owner_ = nullptr;
  HWND shadow_ = nullptr;
};

class SolidBarScrollArea : public WTLWidgets::ScrollArea {
 public:
  explicit SolidBarScrollArea(WTLWidgets::Object* parent);
  int GetLayoutWidth() override;
  void PaintScrollBar(WTLWidgets::PaintContext& context) override;
  bool IsOnThumb(int x, int y) override;
  void OnWindowsShown() override;
};

// The style factories; each widget belongs to its parent.
WTLWidgets::Object* MakeBox(WTLWidgets::Object* parent, int width, int height, Gdiplus::ARGB color);
WTLWidgets::Label* MakeTextLabel(WTLWidgets::Object* parent, const std::wstring& text);
WTLWidgets::ObjectCStaticEx* MakeMarkupText(WTLWidgets::Object* parent, int width, int height);
WTLWidgets::Button* MakeLinkButton(WTLWidgets::Object* parent, const std::wstring& text,
                                   std::uint32_t command_id);
WTLWidgets::LabelledCheckBox* MakeCheckBoxRow(WTLWidgets::Object* parent, const std::wstring& text,
                                              const std::wstring& description, std::uint32_t command_id);
WTLWidgets::Object* MakeCentredImage(WTLWidgets::Object* parent, std::uint32_t image_id);
WTLWidgets::HintEditBoxWidget* MakeHintEditBox(const std::wstring& hint, WTLWidgets::Object* parent,
                                               std::uint32_t command_id, int width, int height,
                                               const std::wstring& font_family, float font_size,
                                               bool password);
WTLWidgets::ColorButton* MakeOutlineButton(WTLWidgets::Object* parent, const std::wstring& text,
                                           std::uint32_t command_id, int min_width, int max_width, int height,
                                           float font_size, const std::wstring& font_family);
WTLWidgets::ColorButton* MakePrimaryButton(WTLWidgets::Object* parent, const std::wstring& text,
                                           std::uint32_t command_id, int min_width, int max_width, int height,
                                           float font_size, const std::wstring& font_family);
WTLWidgets::ColorButton* MakeLightButton(WTLWidgets::Object* parent, const std::wstring& text,
                                         std::uint32_t command_id, int min_width, int max_width, int height,
                                         float font_size, const std::wstring& font_family);

}  // namespace HalbrinInstaller
