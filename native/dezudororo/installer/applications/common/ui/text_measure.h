// Text measurement of the uninstaller's widgets (WTLWidgets), on a GDI+ graphics object over a memory device
// context compatible with the screen. Layout code calls MeasureTextHeight and MeasureTextWidth, which go
// through a table that tests replace with fixed metrics. GDI+ must be started by the program.
//
//   int height = WTLWidgets::MeasureTextHeight(font, L"Some text", 300);  // wrapped at 300 pixels
#pragma once

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <memory>
#include <string>

namespace WTLWidgets {

// The text wrapped at width, measured with the generic typographic format; plus the font's descent and 1,
// truncated.
int MeasureTextHeight(const Gdiplus::Font& font, const std::wstring& text, int width);
// The text on one line with a default format (line alignment centre); plus 1, truncated.
int MeasureTextWidth(const Gdiplus::Font& font, const std::wstring& text);
// The bounds of the text laid out in the box with the format, as it is drawn there.
Gdiplus::RectF MeasureTextBox(const Gdiplus::Font& font, const std::wstring& text, const Gdiplus::RectF& box,
                              const Gdiplus::StringFormat& format);

// A font of the family (the generic sans-serif family when the system has no such family) at the size.
std::unique_ptr<Gdiplus::Font> MakeFont(const std::wstring& family, float size,
                                        INT style = Gdiplus::FontStyleRegular,
                                        Gdiplus::Unit unit = Gdiplus::UnitPoint);

namespace detail {
struct TextMetrics {
  int (*height)(const Gdiplus::Font& font, const std::wstring& text, int width);
  int (*width)(const Gdiplus::Font& font, const std::wstring& text);
  Gdiplus::RectF (*box)(const Gdiplus::Font& font, const std::wstring& text, const Gdiplus::RectF& box,
                        const Gdiplus::StringFormat& format);
};
extern TextMetrics g_text_metric_calls;

// The GDI+ measurements, the table's defaults.
int GdiPlusTextHeight(const Gdiplus::Font& font, const std::wstring& text, int width);
int GdiPlusTextWidth(const Gdiplus::Font& font, const std::wstring& text);
Gdiplus::RectF GdiPlusTextBox(const Gdiplus::Font& font, const std::wstring& text, const Gdiplus::RectF& box,
                              const Gdiplus::StringFormat& format);
}  // namespace detail

}  // namespace WTLWidgets
