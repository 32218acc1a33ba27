// The RTF builder's text, and the documents it builds read back by two independent readers: Wine's rich edit
// (plain text and character formats) and Debian's unrtf.
#include <windows.h>

#include <richedit.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/assert.h"
#include "dezudororo/installer/applications/common/ui/rtf_string.h"
#include "testing/linux_run.h"

namespace {

// The exact bytes expected before every body. The font numbers 0 to 5 are those that
// FontIndexForLanguage returns, and the colour table has one entry after the empty default, so
// \\cf1 is red and \\cf0 the default. It is an array, not a pointer, so that sizeof gives its
// length plus the terminator.
constexpr char kHeader[] =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
    "{\\f1\\fnil\\fcharset204 Calibri;}{\\f2\\fnil\\fcharset238 Calibri;}{\\f3\\fnil\\fcharset129 Malgun Gothic;}"
    "{\\f4\\fnil\\fcharset134 SimSun;}{\\f5\\fnil\\fcharset128 Yu Gothic;}}\n{\\colortbl ;\\red255\\green0\\blue0;}\n"
    "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \n";

// Cuts each unit down to one byte. Nothing is lost for the builder's output, which has everything
// beyond ASCII escaped; in failure messages other letters may come out garbled.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The document's body: what stands between the header and the closing "\n}".
std::string Body(const RtfString& rtf) {
  const std::string all = Narrow(rtf.GetRtf());
  EXPECT_EQ(all.rfind(kHeader, 0), 0u);
  EXPECT_EQ(all.substr(all.size() - 2), "\n}");
  // The length is the whole minus 339 characters of header and 2 of closing: a document of 344
  // characters has 344 - 340 + 1 - 2 = 3 characters of body.
  return all.substr(sizeof(kHeader) - 1, all.size() - sizeof(kHeader) + 1 - 2);
}

// Global because the handler is a plain function with no argument through which a test could pass
// its own list. A test clears it before use.
std::vector<std::string> g_assertions;
void RecordAssertion(int, std::uint32_t, std::uint32_t, const char* text) { g_assertions.emplace_back(text); }

TEST(RtfString, EscapesEachUnit) {
  // Units from 0x80 to 0xFF become a hex escape, higher ones a decimal number that RTF reads as
  // signed 16 bits: 0xFFFD is 65533 - 65536 = -3. A character outside the basic plane is written
  // as its two surrogates, each with its own "*" for readers without Unicode. Line ends pass
  // unchanged here; AddText turns them into paragraphs.
  const struct {
    std::wstring text;
    const char* rtf;
  } cases[] = {
      {L"a\\b", "a\\\\b"},
      {L"{x}", "\\{x\\}"},
      {L"line\nnext\t~", "line\nnext\t~"},
      {L"\x00E9", "\\'e9"},
      {L"\x00A0", "\\'a0"},
      {L"\x0416", "\\uc1\\u1046*"},
      {L"\xFFFD", "\\uc1\\u-3*"},
      {L"\xD83D\xDE00", "\\uc1\\u-10179*\\uc1\\u-8704*"},
      {L"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeRtf(c.text), c.rtf) << Narrow(c.text);
}

TEST(RtfString, HelpersAndFonts) {
  // The replacement contains the text sought, so a search that resumed inside what it had just
  // inserted would never end.
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(ReplaceAll("x\ny\n", "\n", "\\par "), "x\\par y\\par ");
  std::vector<std::wstring> pieces;
  // A separator at the end yields a last, empty piece, and a text without one comes back whole.
  SplitText(L"a-b-", L'-', pieces);
  EXPECT_EQ(pieces, (std::vector<std::wstring>{L"a", L"b", L""}));
  pieces.clear();
  SplitText(L"none", L'-', pieces);
  EXPECT_EQ(pieces, std::vector<std::wstring>{L"none"});

  // Codes are matched exactly, case included: "pt_BR" has font 2 but "pt_PT" falls back to 0, as
  // do "RU" and the empty code.
  const struct {
    const char* language;
    int font;
  } fonts[] = {{"en", 0}, {"id", 0}, {"ru", 1}, {"bg", 1}, {"pt_BR", 2}, {"de", 2}, {"ko", 3}, {"zh_TW", 4},
               {"ja", 5}, {"RU", 0}, {"pt_PT", 0}, {"", 0}};
  for (const auto& f : fonts) {
    EXPECT_EQ(FontIndexForLanguage(f.language), f.font) << f.language;
    RtfString rtf(f.language);
    rtf.AddText(L"x", {});
    EXPECT_EQ(Body(rtf), "\\f" + std::to_string(f.font) + "x") << f.language;
  }
  // The test program has no catalogue: English.
  RtfString current;
  current.AddText(L"x", {});
  EXPECT_EQ(Body(current), "\\f0x");
  // Without any text not even a font is chosen, so the body is empty.
  EXPECT_EQ(Body(RtfString()), "");
  EXPECT_EQ(sizeof(kHeader) - 1, 339u);
}

TEST(RtfString, RunsAndParagraphs) {
  RtfString rtf("ru");
  // A line end inside a run becomes \\par while bold and red stay on across it. The codes are
  // closed in the reverse of the order in which they were opened.
  rtf.AddText(L"one\ntwo", {.color = 0xFFFF0000, .style = RtfFormat::kBold});
  rtf.NewParagraph();
  // The size is in half-points, so 36 means 18 points. The line break comes before the font and
  // all other codes of the run.
  rtf.AddText(L"T", {.fontSize = 36, .centered = true, .lineBefore = true, .style = RtfFormat::kBoldItalic});
  // Centring has no closing code of its own after the run; \\pard ends it, and without this call
  // the next runs would stay centred.
  rtf.ResetParagraph();
  rtf.AddText(L"u", {.style = RtfFormat::kUnderline});
  rtf.AddText(L"s", {.style = RtfFormat::kStrike});
  rtf.AddText(L"i", {.style = RtfFormat::kItalic});
  // A value outside the named styles adds no code and the text is written plain.
  rtf.AddText(L"n", {.style = 16});
  EXPECT_EQ(Body(rtf),
            "\\f1\\b1\\cf1one\\par two\\cf0\\b0"
            "\\par "
            "\\line \\f1\\fs36\\sa200\\sl276\\slmult1\\qc\\b1\\i1T\\i0\\b0"
            "\\pard"
            "\\f1\\ul1u\\ul0\\f1\\strike1s\\strike0\\f1\\i1i\\i0\\f1n");
}

TEST(RtfString, OtherColoursAreReportedAndStillWritten) {
  // The handler is shared by the whole program, so the previous one is put back before the
  // expectations run.
  const auto previous = Common::SetAssertEventHandler(&RecordAssertion);
  g_assertions.clear();
  RtfString rtf("en");
  // Blue is reported and its text still written, without a colour code. Black needs no code, and
  // red counts as red even with a zero alpha byte, so one report is expected from three calls.
  rtf.AddText(L"blue", {.color = 0xFF0000FF});
  rtf.AddText(L"black", {.color = 0xFF000000});
  rtf.AddText(L"red", {.color = 0x00FF0000});
  Common::SetAssertEventHandler(previous);
  int reports = 0;
  for (const std::string& text : g_assertions) {
    // The text sought includes where the assertion stands in its source, so moving it there means
    // changing this string as well.
    if (text.find("Assertion failed: Only black or pure red color are supported!, file rtf_string, line 148") !=
        std::string::npos)
      ++reports;
  }
  EXPECT_EQ(reports, 1) << testing::PrintToString(g_assertions);
  EXPECT_EQ(Body(rtf), "\\f0blue\\f0black\\f0\\cf1red\\cf0");
}

TEST(RtfString, LanguageList) {
  RtfString rtf("ja");
  // Each line is split at its hyphens: the code is written in font 0 and the name in the font of
  // that code's language, Korean here in font 3. A line without a hyphen is dropped, and so is
  // whatever follows a second one. The closing \\f5 returns to the font of the document's
  // language, Japanese.
  rtf.AddLanguageList(L"Languages:\nko - \xD55C\xAD6D\xC5B4\nno hyphen\nru - \x0420\x0443\x0441-extra\n{x} - y");
  EXPECT_EQ(Body(rtf),
            "\\line \\f5Languages:\\par "
            "\\line \\f0ko  - \\f3 \\uc1\\u-10916*\\uc1\\u-21139*\\uc1\\u-14924*"
            "\\line \\f0ru  - \\f1 \\uc1\\u1056*\\uc1\\u1091*\\uc1\\u1089*"
            "\\line \\f0\\{x\\}  - \\f0 y"
            "\\f5");
}

// The document streamed into a rich edit of Wine's riched20.
class RichEdit {
 public:
  explicit RichEdit(const std::wstring& rtf) {
    // Loading the library registers the window class, so it has to come before CreateWindowExW.
    LoadLibraryW(L"riched20.dll");
    window_ = CreateWindowExW(0, L"RichEdit20W", L"", ES_MULTILINE, 0, 0, 400, 300, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(window_, nullptr);
    std::string bytes = Narrow(rtf);
    // The cookie and the bytes may live on the stack, because SendMessageW returns only when the
    // control has finished reading.
    Cookie cookie{&bytes, 0};
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&cookie), 0, &Read};
    SendMessageW(window_, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
  }
  ~RichEdit() { DestroyWindow(window_); }

  std::wstring Text() const {
    GETTEXTLENGTHEX length{GTL_DEFAULT, 1200};
    const LRESULT size = SendMessageW(window_, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    // One more unit for the terminator that the control writes; the resize below takes it off
    // again.
    std::wstring text(static_cast<std::size_t>(size) + 1, L'\0');
    // The size is in bytes, not characters, and 1200 asks for UTF-16. Without line-end translation
    // a paragraph end stays one character, so an index into the text can serve as a position for
    // Format.
    GETTEXTEX get{static_cast<DWORD>(text.size() * sizeof(wchar_t)), GT_DEFAULT, 1200, nullptr, nullptr};
    text.resize(static_cast<std::size_t>(
        SendMessageW(window_, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get), reinterpret_cast<LPARAM>(text.data()))));
    return text;
  }
  // The format of the character at the position.
  CHARFORMAT2W Format(LONG position) const {
    // The control reports formats for its selection, so asking moves the selection although the
    // method is const.
    CHARRANGE range{position, position + 1};
    SendMessageW(window_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMAT2W format{};
    // The control tells the versions of this structure apart by its size, so it must be set before
    // the call.
    format.cbSize = sizeof format;
    SendMessageW(window_, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    return format;
  }

 private:
  struct Cookie {
    const std::string* bytes;
    std::size_t at;
  };
  // Hands out the bytes in pieces of at most the wanted length and remembers the place in the
  // cookie. At the end it gives 0 bytes, which ends the stream; the return value 0 means no error.
  static DWORD CALLBACK Read(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given) {
    auto* source = reinterpret_cast<Cookie*>(cookie);
    const std::size_t count = std::min(source->bytes->size() - source->at, static_cast<std::size_t>(wanted));
    std::copy_n(source->bytes->data() + source->at, count, buffer);
    source->at += count;
    *given = static_cast<LONG>(count);
    return 0;
  }

  HWND window_ = nullptr;
};

// One document for both readers, holding what is easy to get wrong: braces, a backslash, accented
// and Cyrillic letters, and a plain red run between two styled ones.
RtfString Document() {
  RtfString rtf("en");
  rtf.AddText(L"Errors", {.fontSize = 36, .style = RtfFormat::kBold});
  rtf.NewParagraph();
  rtf.AddText(L"red {line}\nC:\\path \x00E9t\x00E9", {.lineBefore = true, .color = 0xFFFF0000});
  rtf.NewParagraph();
  rtf.AddText(L"--quiet", {.style = RtfFormat::kBoldItalic});
  rtf.AddLanguageList(L"Languages:\nru - \x0420\x0443\x0441\x0441\x043A\x0438\x0439");
  return rtf;
}

TEST(RtfString, WinesRichEditReadsTheDocument) {
  const RichEdit edit(Document().GetRtf());
  const std::wstring text = edit.Text();
  const std::size_t red = text.find(L"red {line}");
  const std::size_t path = text.find(L"C:\\path \x00E9t\x00E9");
  const std::size_t quiet = text.find(L"--quiet");
  const std::size_t russian = text.find(L"\x0420\x0443\x0441\x0441\x043A\x0438\x0439");
  // These are assertions because the positions are used below; a text not found would give a
  // meaningless one.
  ASSERT_EQ(text.rfind(L"Errors", 0), 0u) << Narrow(text);
  ASSERT_NE(red, std::wstring::npos) << Narrow(text);
  ASSERT_NE(path, std::wstring::npos) << Narrow(text);
  ASSERT_NE(quiet, std::wstring::npos) << Narrow(text);
  ASSERT_NE(russian, std::wstring::npos) << Narrow(text);
  EXPECT_LT(red, path);
  EXPECT_LT(path, quiet);

  const CHARFORMAT2W heading = edit.Format(0);
  EXPECT_TRUE(heading.dwEffects & CFE_BOLD);
  // The control counts in twentieths of a point: 36 half-points are 18 points, or 360.
  EXPECT_EQ(heading.yHeight, 18 * 20);
  const CHARFORMAT2W red_run = edit.Format(static_cast<LONG>(red));
  EXPECT_FALSE(red_run.dwEffects & CFE_BOLD);
  EXPECT_EQ(red_run.crTextColor, RGB(255, 0, 0));
  const CHARFORMAT2W option = edit.Format(static_cast<LONG>(quiet));
  EXPECT_TRUE(option.dwEffects & CFE_BOLD);
  EXPECT_TRUE(option.dwEffects & CFE_ITALIC);
  // The red of the earlier run must have been switched off again.
  EXPECT_NE(option.crTextColor, RGB(255, 0, 0));
  // 204 is the character set of font 1 in the header, the one chosen for "ru".
  EXPECT_EQ(edit.Format(static_cast<LONG>(russian)).bCharSet, 204);
}

TEST(RtfString, UnrtfReadsTheDocument) {
  // Wine maps Z: to the root of the Linux file system, so both sides see the same file. The
  // process number keeps parallel runs apart.
  const std::string file = "/tmp/rtf_string_test_" + std::to_string(GetCurrentProcessId()) + ".rtf";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // unrtf opens it. Binary mode keeps the line ends as built.
  std::ofstream("Z:" + file, std::ios::binary) << Narrow(Document().GetRtf());
  const std::string text = native_testing::RunLinux("unrtf --text " + file + " 2>/dev/null");
  DeleteFileA(("Z:" + file).c_str());
  EXPECT_NE(text.find("Errors"), std::string::npos) << text;
  EXPECT_NE(text.find("red {line}"), std::string::npos) << text;
  // unrtf writes Latin-1 in its text mode, and each \\uN character as its one fallback "*".
  EXPECT_NE(text.find("C:\\path \xE9t\xE9"), std::string::npos) << text;
  EXPECT_NE(text.find("--quiet"), std::string::npos) << text;
  // Seven stars for the seven Cyrillic letters of the name.
  EXPECT_NE(text.find("ru - *******"), std::string::npos) << text;
}

}  // namespace
