/*
 * Measures text with GDI+ for layout and makes the fonts for it. The public functions go through a
 * table of function pointers, whose defaults share one helper that lays the text out on a
 * short-lived memory device context. Height and width are turned into whole pixels with some room
 * added, while the box measurement returns the bounds as they are. Each measurement makes and
 * frees its own context, so nothing but the table is shared between calls.
 */
#include "dezudororo/installer/applications/common/ui/text_measure.h"

namespace WTLWidgets {
namespace {

// A memory device context compatible with the screen, for the scope.
class MeasuringContext {
 public:
  // The screen's context is needed only while the memory one is created, so it is released at
  // once.
  MeasuringContext() {
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    if (screen != nullptr) ReleaseDC(nullptr, screen);
  }
  ~MeasuringContext() {
    if (dc_ != nullptr) DeleteDC(dc_);
  }
  MeasuringContext(const MeasuringContext&) = delete;
  MeasuringContext& operator=(const MeasuringContext&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_ = nullptr;
};

// Without a device context the bounds stay empty, so a text height is then just the descent plus 1
// and a width is 1. The context is declared before the graphics object so that it is destroyed
// after it.
Gdiplus::RectF Measure(const Gdiplus::Font& font, const std::wstring& text, const Gdiplus::RectF& box,
                       const Gdiplus::StringFormat& format) {
  Gdiplus::RectF bounds;
  MeasuringContext context;
  if (context.get() == nullptr) return bounds;
  Gdiplus::Graphics graphics(context.get());
  graphics.MeasureString(text.c_str(), static_cast<INT>(text.size()), &font, box, &format, &bounds);
  return bounds;
}

}  // namespace

namespace detail {

// The box height of 0 sets no limit, so only the width wraps the text. Bounds of 30.2 with a
// descent of 3.5 give 34.7, returned as 34.
int GdiPlusTextHeight(const Gdiplus::Font& font, const std::wstring& text, int width) {
  Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
  const Gdiplus::RectF bounds =
      Measure(font, text, Gdiplus::RectF(0, 0, static_cast<Gdiplus::REAL>(width), 0), format);
  Gdiplus::FontFamily family;
  float descent = 0;
  if (font.GetFamily(&family) == Gdiplus::Ok) {
    const INT style = font.GetStyle();
    const UINT16 em = family.GetEmHeight(style);
    // Scales the descent from the family's design units to the font's size: 512 of 2048 units at
    // size 12 gives 3. An em height of 0 would divide by zero.
    if (em != 0) descent = family.GetCellDescent(style) * font.GetSize() / em;
  }
  return static_cast<int>(bounds.Height + descent + 1);
}

// An empty layout box sets no width to wrap at, so only line breaks in the text itself start a new
// line.
int GdiPlusTextWidth(const Gdiplus::Font& font, const std::wstring& text) {
  Gdiplus::StringFormat format;
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  const Gdiplus::RectF bounds = Measure(font, text, Gdiplus::RectF(), format);
  return static_cast<int>(bounds.Width + 1);
}

Gdiplus::RectF GdiPlusTextBox(const Gdiplus::Font& font, const std::wstring& text, const Gdiplus::RectF& box,
                              const Gdiplus::StringFormat& format) {
  return Measure(font, text, box, format);
}

TextMetrics g_text_metric_calls{GdiPlusTextHeight, GdiPlusTextWidth, GdiPlusTextBox};

}  // namespace detail

std::unique_ptr<Gdiplus::Font> MakeFont(const std::wstring& family, float size, INT style,
                                        Gdiplus::Unit unit) {
  Gdiplus::FontFamily named(family.c_str());
  const Gdiplus::FontFamily* chosen = &named;
  // The generic family belongs to GDI+ and must not be deleted, hence the plain pointer.
  if (named.GetLastStatus() != Gdiplus::Ok) chosen = Gdiplus::FontFamily::GenericSansSerif();
  return std::make_unique<Gdiplus::Font>(chosen, size, style, unit);
}

int MeasureTextHeight(const Gdiplus::Font& font, const std::wstring& text, int width) {
  return detail::g_text_metric_calls.height(font, text, width);
}

int MeasureTextWidth(const Gdiplus::Font& font, const std::wstring& text) {
  return detail::g_text_metric_calls.width(font, text);
}

Gdiplus::RectF MeasureTextBox(const Gdiplus::Font& font, const std::wstring& text, const Gdiplus::RectF& box,
                              const Gdiplus::StringFormat& format) {
  return detail::g_text_metric_calls.box(font, text, box, format);
}

}  // namespace WTLWidgets
