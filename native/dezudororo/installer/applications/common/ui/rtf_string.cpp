#include "dezudororo/installer/applications/common/ui/rtf_string.h"

#include <cstdio>

#include "common/assert.h"
#include "common/text.h"
#include "common/translate.h"
#include "common/utilities.h"

namespace {

constexpr char kHeader[] =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
    "{\\f1\\fnil\\fcharset204 Calibri;}{\\f2\\fnil\\fcharset238 Calibri;}{\\f3\\fnil\\fcharset129 Malgun Gothic;}"
    "{\\f4\\fnil\\fcharset134 SimSun;}{\\f5\\fnil\\fcharset128 Yu Gothic;}}\n"
    "{\\colortbl ;\\red255\\green0\\blue0;}\n"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \n";
static_assert(sizeof(kHeader) - 1 == 339);

constexpr std::uint32_t kRgb = 0x00FFFFFF;
constexpr std::uint32_t kRed = 0x00FF0000;

std::string FontPrefix(const std::string& language) { return "\\f" + std::to_string(FontIndexForLanguage(language)); }

bool IsRed(std::uint32_t color) { return (color & kRed) == kRed; }

}  // namespace

int FontIndexForLanguage(const std::string& language) {
  static const struct {
    const char* code;
    int font;
  } kFonts[] = {{"en", 0}, {"ms", 0}, {"id", 0}, {"bg", 1}, {"ru", 1}, {"cs", 2}, {"da", 2}, {"de", 2},
                {"es", 2}, {"fi", 2}, {"fr", 2}, {"hu", 2}, {"it", 2}, {"nl", 2}, {"nb", 2}, {"pl", 2},
                {"pt", 2}, {"pt_BR", 2}, {"sr", 2}, {"sv", 2}, {"tr", 2}, {"ko", 3}, {"zh", 4}, {"zh_TW", 4},
                {"ja", 5}};
  for (const auto& entry : kFonts) {
    if (language == entry.code) return entry.font;
  }
  return 0;
}

std::string EscapeRtf(const std::wstring& text) {
  std::string rtf;
  char buffer[32];
  for (const wchar_t unit : text) {
    const unsigned c = static_cast<unsigned>(unit) & 0xFFFF;
    if (c == '\\' || c == '{' || c == '}') {
      rtf += '\\';
      rtf += static_cast<char>(c);
    } else if (c < 128) {
      rtf += static_cast<char>(c);
    } else if (c < 256) {
      std::snprintf(buffer, sizeof(buffer), "\\'%x", c);
      rtf += buffer;
    } else {
      std::snprintf(buffer, sizeof(buffer), "\\uc1\\u%d*", c >= 0x8000 ? static_cast<int>(c) - 65536 : static_cast<int>(c));
      rtf += buffer;
    }
  }
  return rtf;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void SplitText(const std::wstring& text, wchar_t separator, std::vector<std::wstring>& pieces) {
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::wstring::npos; at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
}

RtfString::RtfString() : RtfString(Common::GetCurrentLanguage()) {}

RtfString::RtfString(const std::string& language) : font_prefix_(FontPrefix(language)) {}

void RtfString::AddText(const std::wstring& text, const RtfFormat& format) {
  if (format.lineBefore) body_ += "\\line ";
  body_ += font_prefix_;
  if (format.fontSize != 0) body_ += "\\fs" + std::to_string(format.fontSize);
  if (format.centered) body_ += "\\sa200\\sl276\\slmult1\\qc";
  switch (format.style) {
    case RtfFormat::kBold: body_ += "\\b1"; break;
    case RtfFormat::kItalic: body_ += "\\i1"; break;
    case RtfFormat::kBoldItalic: body_ += "\\b1\\i1"; break;
    case RtfFormat::kUnderline: body_ += "\\ul1"; break;
    case RtfFormat::kStrike: body_ += "\\strike1"; break;
    default: break;
  }
  const std::uint32_t rgb = format.color & kRgb;
  if (rgb != 0 && rgb != kRed) Common::AssertionFailed("Only black or pure red color are supported!", "rtf_string", 148);
  const bool red = IsRed(format.color);
  if (red) body_ += "\\cf1";
  const std::string escaped = EscapeRtf(text);
  body_ += escaped.find('\n') != std::string::npos ? ReplaceAll(escaped, "\n", "\\par ") : escaped;
  if (red) body_ += "\\cf0";
  switch (format.style) {
    case RtfFormat::kStrike: body_ += "\\strike0"; break;
    case RtfFormat::kUnderline: body_ += "\\ul0"; break;
    case RtfFormat::kBoldItalic: body_ += "\\i0\\b0"; break;
    case RtfFormat::kItalic: body_ += "\\i0"; break;
    case RtfFormat::kBold: body_ += "\\b0"; break;
    default: break;
  }
}

void RtfString::NewParagraph() { body_ += "\\par "; }

void RtfString::ResetParagraph() { body_ += "\\pard"; }

void RtfString::AddLanguageList(const std::wstring& text) {
  std::vector<std::wstring> lines;
  SplitText(text, L'\n', lines);
  std::string list = "\\line " + font_prefix_ + EscapeRtf(lines.front()) + "\\par ";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::wstring> pieces;
    SplitText(lines[i], L'-', pieces);
    if (pieces.size() < 2) continue;
    // The code goes through the escape too: a stray brace or backslash cannot break the document.
    list += "\\line \\f0" + EscapeRtf(pieces[0]) + " - " +
            FontPrefix(Common::WideToUtf8(Common::Trim(pieces[0]))) + EscapeRtf(pieces[1]);
  }
  list += font_prefix_;
  body_ += list;
}

std::wstring RtfString::GetRtf() const { return Common::Utf8ToWide(kHeader + body_ + "\n}"); }
