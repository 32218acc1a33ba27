// RTF for the help page's read-only rich edit: a fixed header with six fonts (one per character set of the
// interface languages) and a red colour entry, then runs of text with simple formatting, each started with
// the font of the current interface language, and a closing brace.
//
//   RtfString rtf;
//   rtf.AddText(L"Options", {.fontSize = 36, .style = RtfFormat::kBold});
//   rtf.AddText(L"--quiet", {.lineBefore = true, .color = 0xFFFF0000});
//   edit.SetRtf(rtf.GetRtf());
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RtfFormat {
  static constexpr std::uint32_t kNone = 0;
  static constexpr std::uint32_t kBold = 1;
  static constexpr std::uint32_t kItalic = 2;
  static constexpr std::uint32_t kBoldItalic = 3;
  static constexpr std::uint32_t kUnderline = 4;
  static constexpr std::uint32_t kStrike = 8;

  std::uint32_t fontSize = 0;  // half points; 0 keeps the current size
  bool centered = false;
  bool lineBefore = false;
  std::uint32_t color = 0;  // ARGB: black or pure red only
  std::uint32_t style = kNone;
};

class RtfString {
 public:
  // The font prefix of the current interface language.
  RtfString();
  // The font prefix of that language.
  explicit RtfString(const std::string& language);

  void AddText(const std::wstring& text, const RtfFormat& format);
  void NewParagraph();
  void ResetParagraph();
  // The first line as a heading, then one line per "<code> - <name>" line, the name in its language's font.
  void AddLanguageList(const std::wstring& text);
  std::wstring GetRtf() const;

 private:
  std::string body_;
  std::string font_prefix_;
};

// The index in the font table of a language code (exact match); 0 for an unknown one.
int FontIndexForLanguage(const std::string& language);
// Backslash and braces escaped, other ASCII as is, Latin-1 as \'xx, the rest as \uc1\uN* (signed 16 bits).
std::string EscapeRtf(const std::wstring& text);
// Every occurrence of from, left to right, replaced by to.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);
// Appends the pieces between the separators; a trailing separator gives an empty last piece.
void SplitText(const std::wstring& text, wchar_t separator, std::vector<std::wstring>& pieces);
