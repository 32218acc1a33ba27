/*
 * Turns marked-up window text into positioned word runs, draws them with GDI and routes clicks on
 * links. LayOut is the centre: it reads the window text, has MakeRuns split it, measures and
 * places the runs, and stores their boxes in runs_, which LinkAt later searches for the mouse
 * handlers. Painting and measuring share that one path; measuring passes no device context.
 * ObjectCStaticEx keeps text, colours and handlers given before the control exists and hands them
 * over in CreateNativeWindow. Fonts must be set after the underline flag, because SetFonts reads
 * that flag while creating them.
 */
#include "dezudororo/installer/applications/common/ui/static_ex.h"

#include <windowsx.h>

#include <algorithm>
#include <map>

#include "common/translate.h"
#include "dezudororo/installer/applications/common/ui/text_measure.h"

namespace WTLWidgets {
namespace {

constexpr wchar_t kStaticExClass[] = L"WTLCStaticEx";

struct Tag {
  const wchar_t* text;
  std::uint32_t flag;
};
constexpr Tag kTags[] = {{L"<bold>", CStaticEx::BoldOn},   {L"<b>", CStaticEx::BoldOn},
                         {L"</bold>", CStaticEx::BoldOff}, {L"</b>", CStaticEx::BoldOff},
                         {L"<br/>", CStaticEx::LineBreak}, {L"</url>", CStaticEx::LinkEnd}};

// Besides blanks and line feeds, a zero-width space and the block of CJK punctuation end a word,
// so text written without spaces can still wrap, for example after an ideographic full stop
// (0x3002).
bool IsSeparator(wchar_t c) {
  return c == L'\0' || c == L'\n' || c == L' ' || c == 0x200B || (c >= 0x3000 && c <= 0x303F);
}

void EraseFirst(std::wstring& text, const std::wstring& part) {
  const std::size_t at = text.find(part);
  if (at != std::wstring::npos) text.erase(at, part.size());
}

SIZE TextSize(HDC dc, const std::wstring& text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

std::wstring TrimBlanks(std::wstring text) {
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return text;
}

}  // namespace

void CStaticEx::LinkHandler::OnLinkActivated(const std::wstring&) {}

// Starts with the stock system font and variants derived from it, so a layout before the first
// SetFonts already has three usable fonts. The stock font is not owned (own_fonts_ stays false),
// while the link and bold fonts are created here and have to be deleted. The cursors are shared
// system ones and need no release.
CStaticEx::CStaticEx(ObjectCStaticEx* owner)
    : owner_(owner), hand_(LoadCursorW(nullptr, IDC_HAND)), arrow_(LoadCursorW(nullptr, IDC_ARROW)) {
  normal_font_ = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  LOGFONTW base{};
  GetObjectW(normal_font_, sizeof base, &base);
  LOGFONTW link = base;
  link.lfUnderline = underline_links_ ? TRUE : FALSE;
  link_font_ = CreateFontIndirectW(&link);
  LOGFONTW bold = base;
  bold.lfWeight = FW_BOLD;
  bold_font_ = CreateFontIndirectW(&bold);
}

CStaticEx::~CStaticEx() {
  Destroy();
  DeleteFonts();
  if (link_font_ != nullptr) DeleteObject(link_font_);
  if (bold_font_ != nullptr) DeleteObject(bold_font_);
}

void CStaticEx::DeleteFonts() {
  // Has to run before normal_font_ is overwritten: own_fonts_ describes the handle currently
  // stored, and a stock font is left alone.
  if (own_fonts_ && normal_font_ != nullptr) DeleteObject(normal_font_);
  own_fonts_ = false;
}

HWND CStaticEx::CreateControl(HWND parent) {
  WTLUtils::RegisterWindowClass(kStaticExClass, 0, &WTLUtils::Window::Procedure);
  return Create(kStaticExClass, parent, WS_CHILD | WS_VISIBLE, 0, RECT{0, 0, 0, 0}, L"", 0);
}

void CStaticEx::SetFonts(float points, const std::wstring& family) {
  const BYTE charset = GetLanguageCharset();
  DeleteFonts();
  if (link_font_ != nullptr) DeleteObject(link_font_);
  if (bold_font_ != nullptr) DeleteObject(bold_font_);
  normal_font_ = CreatePointFont(family, points, charset);
  own_fonts_ = normal_font_ != nullptr;
  // When the family cannot be created, the stock font takes its place and own_fonts_ is already
  // false, so the next DeleteFonts does not touch it.
  if (normal_font_ == nullptr) normal_font_ = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  link_font_ = CreatePointFont(family, points, charset, FW_NORMAL, underline_links_);
  bold_font_ = CreatePointFont(family, points, charset, FW_BOLD, false);
}

// The separator is appended before the cut, so joining the words gives the text back. "See
// <b>this</b> now" becomes "See ", "<b>this</b> " and "now"; tags without separators therefore
// travel inside their word.
std::vector<std::wstring> CStaticEx::CutWords(const std::wstring& text) {
  std::vector<std::wstring> words;
  std::wstring word;
  for (wchar_t c : text) {
    word.push_back(c);
    if (IsSeparator(c) && word != L"<url ") {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Strips the tags from each word and turns them into flags, carrying an open link from word to
// word. "See <url='a'>the page</url> now" gives four runs: "See " without address, "the " with
// address a and LinkStart, "page " inheriting a with LinkEnd, and "now" without address again. A
// tag is recognised when it lies whole within one word, so an address must not contain a
// separator.
std::vector<CStaticEx::Run> CStaticEx::MakeRuns(const std::wstring& text) {
  std::vector<Run> runs;
  std::optional<std::wstring> open_link;
  for (const std::wstring& word : CutWords(text)) {
    Run run;
    run.markup = word;
    run.text = word;
    for (const auto& [opening, closing] : {std::pair{L"<url='", L"'>"}, std::pair{L"<url=\"", L"\">"}}) {
      const std::size_t start = run.markup.find(opening);
      if (start == std::wstring::npos) continue;
      const std::size_t from = start + std::wcslen(opening);
      const std::size_t end = run.markup.find(closing, from);
      if (end == std::wstring::npos) continue;
      run.address = run.markup.substr(from, end - from);
      const std::size_t cut = end + std::wcslen(closing);
      // Everything up to the end of the opening tag goes, so what remains is the link's first
      // displayed word.
      run.markup.erase(0, cut);
      run.text.erase(0, cut);
      run.flags |= LinkStart;
      break;
    }
    // Flags apply to the run as a whole: a word with a bold tag in its middle is drawn bold from
    // its first letter. An opening and a closing tag in the same word set both flags, and the font
    // returns to normal after that word.
    for (const Tag& tag : kTags) {
      if (run.markup.find(tag.text) == std::wstring::npos) continue;
      EraseFirst(run.markup, tag.text);
      EraseFirst(run.text, tag.text);
      run.flags |= tag.flag;
    }
    std::wstring shown;
    bool leading = true;
    for (wchar_t c : run.text) {
      if (c == L'\n') {
        // CutWords ends a word at its line feed, so a feed counts as "before" when nothing
        // displayed precedes it. "a\n\nb" yields "a" with one feed after, an empty run with one
        // feed before, then "b".
        ++(leading ? run.feeds_before : run.feeds_after);
      } else {
        leading = false;
        shown.push_back(c);
      }
    }
    run.text = shown;
    if ((run.flags & LinkStart) != 0) {
      open_link = run.address;
    } else {
      run.address = open_link;
    }
    // Reset after the address was assigned, so the word carrying the closing tag still belongs to
    // the link.
    if ((run.flags & LinkEnd) != 0) open_link.reset();
    runs.push_back(std::move(run));
  }
  return runs;
}

// Flows the runs in two passes over an off-screen bitmap and returns the lowest box edge. The
// first pass finds the line widths that centring needs before a line's first word can be placed;
// the second places and draws. Both must switch fonts and advance the line number by the same
// rules, or the second would look up the width of a different line.
int CStaticEx::LayOut(HDC dc, int width, int height, int flow_width) {
  plain_text_.clear();
  const int length = GetHandle() != nullptr ? GetWindowTextLengthW(GetHandle()) : 0;
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  // The reported length can exceed what is actually copied, so the string is cut to the count
  // GetWindowTextW returns; the extra element leaves room for the terminating null.
  if (length > 0) text.resize(static_cast<std::size_t>(GetWindowTextW(GetHandle(), text.data(), length + 1)));
  if (length <= 0 || text.empty()) {
    // An empty text leaves no runs behind: a click cannot reach a link of the former text.
    runs_.clear();
    if (dc != nullptr) {
      HBRUSH brush = CreateSolidBrush(background_);
      RECT all{0, 0, width, height};
      FillRect(dc, &all, brush);
      DeleteObject(brush);
    }
    return 0;
  }
  std::vector<Run> runs = MakeRuns(text);

  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  // Made from the screen's context because a new memory context holds a monochrome bitmap, and one
  // compatible with it would lose the colours. The minimum of 1 covers a window without size.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, std::max(width, 1), std::max(height, 1));
  ReleaseDC(nullptr, screen);
  HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
  HGDIOBJ old_font = SelectObject(memory, normal_font_);
  HBRUSH brush = CreateSolidBrush(background_);
  RECT all{0, 0, width, height};
  FillRect(memory, &all, brush);
  DeleteObject(brush);
  SetBkColor(memory, background_);
  SetBkMode(memory, OPAQUE);
  ::SetTextColor(memory, text_color_);

  // First pass: the width of every line.
  std::map<int, int> line_widths;
  int line = 0;
  int running = 0;
  for (const Run& run : runs) {
    if ((run.flags & LinkStart) != 0) SelectObject(memory, link_font_);
    if ((run.flags & BoldOn) != 0) SelectObject(memory, bold_font_);
    plain_text_ += run.text;
    if (run.feeds_before > 0) {
      line += run.feeds_before;
      plain_text_ += L'\n';
      running = 0;
    }
    const int w = TextSize(memory, run.text).cx;
    if ((run.flags & LineBreak) != 0) {
      ++line;
      running = TextSize(memory, TrimBlanks(run.text)).cx;
    } else {
      if (running > 0 && running + w > flow_width) {
        ++line;
        running = 0;
      }
      running += w;
    }
    // Overwritten with each run of the line, so the last value is the line's final width.
    line_widths[line] = running;
    if (run.feeds_after > 0) {
      line += run.feeds_after;
      plain_text_ += L'\n';
      running = 0;
    }
    if ((run.flags & (LinkEnd | BoldOff)) != 0) SelectObject(memory, normal_font_);
  }

  // Second pass: placing and drawing.
  SelectObject(memory, normal_font_);
  int x = 0;
  int y = 0;
  int bottom = 0;
  line = 0;
  for (Run& run : runs) {
    if ((run.flags & LinkStart) != 0) {
      ::SetTextColor(memory, link_color_);
      SelectObject(memory, link_font_);
    }
    // Compares addresses rather than runs, so the words of a hovered link change colour together,
    // even across lines. It has to follow the link colour set above, which it replaces.
    if (run.address.has_value() && hovered_ == run.address) ::SetTextColor(memory, hovered_link_color_);
    if ((run.flags & BoldOn) != 0) SelectObject(memory, bold_font_);
    const SIZE size = TextSize(memory, run.text);
    if (run.feeds_before > 0) {
      // A run with feeds before it has no text of its own to take a line height from, so a blank
      // supplies it.
      y += run.feeds_before * TextSize(memory, L" ").cy;
      line += run.feeds_before;
      x = 0;
      plain_text_ += L'\n';
    }
    int left = x;
    if ((run.flags & LineBreak) != 0) {
      y += size.cy;
      ++line;
      left = 0;
      x = TextSize(memory, TrimBlanks(run.text)).cx;
    } else {
      if (x > 0 && x + size.cx > flow_width) {
        y += size.cy;
        ++line;
        x = 0;
      }
      left = x;
      x += size.cx;
    }
    const auto known = line_widths.find(line);
    // Shifts the word by half the free space: at a width of 100, a line of 90 starts at 5 and a
    // line of 30 at 35. x itself stays unshifted, because wrapping is decided on the uncentred
    // position.
    if (centred_ && known != line_widths.end() && !run.text.empty()) left += (flow_width - known->second) / 2;
    // Taken after the shift, so hit testing matches what is drawn. The box includes the trailing
    // blank, which keeps the gap between two words of a link clickable.
    run.box = RECT{left, y, left + size.cx, y + size.cy};
    std::wstring drawn = run.text;
    // Drops the blank after a link's last word so that the underline stops at its last letter; x
    // has already advanced by the full width.
    if ((run.flags & LinkEnd) != 0 && !drawn.empty() && drawn.back() == L' ') drawn.pop_back();
    TextOutW(memory, left, y, drawn.c_str(), static_cast<int>(drawn.size()));
    bottom = std::max(bottom, static_cast<int>(run.box.bottom));
    if (run.feeds_after > 0) {
      y += run.feeds_after * size.cy;
      line += run.feeds_after;
      x = 0;
    }
    if ((run.flags & LinkEnd) != 0) {
      ::SetTextColor(memory, text_color_);
      SelectObject(memory, normal_font_);
    }
    if ((run.flags & BoldOff) != 0) SelectObject(memory, normal_font_);
  }

  if (dc != nullptr) BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  // The original objects go back first, since a bitmap still selected into a context cannot be
  // deleted.
  SelectObject(memory, old_font);
  SelectObject(memory, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
  // Hit testing needs the boxes and addresses alone, so the strings are released and the flag
  // records it.
  for (Run& run : runs) {
    run.text.clear();
    run.markup.clear();
    run.flags |= TextsReleased;
  }
  // Measuring replaces the runs as well, so the boxes belong to the latest layout, and a pointer
  // obtained from LinkAt does not outlive the next one.
  runs_ = std::move(runs);
  return bottom;
}

int CStaticEx::MeasureHeight(int width) {
  RECT client{};
  if (GetHandle() != nullptr) GetClientRect(GetHandle(), &client);
  const int flow = width > 0 ? width : client.right;
  // A bitmap one pixel high is enough here, because the answer comes from the boxes and not from
  // the pixels.
  return LayOut(nullptr, flow, 1, flow);
}

void CStaticEx::Relayout() {
  RECT client{};
  if (GetHandle() != nullptr) GetClientRect(GetHandle(), &client);
  LayOut(nullptr, client.right, 1, client.right);
}

const CStaticEx::Run* CStaticEx::LinkAt(POINT point) const {
  for (const Run& run : runs_) {
    if (run.address.has_value() && point.x >= run.box.left && point.x <= run.box.right &&
        point.y >= run.box.top && point.y <= run.box.bottom) {
      return &run;
    }
  }
  return nullptr;
}

LRESULT CStaticEx::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(GetHandle(), &paint);
      RECT client{};
      GetClientRect(GetHandle(), &client);
      ++repaints_;
      if (dc != nullptr) LayOut(dc, client.right, client.bottom, client.right);
      EndPaint(GetHandle(), &paint);
      return 0;
    }
    // Claims the erasing as done: WM_PAINT copies a finished image over the whole client area, and
    // a separate erase would flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_SETCURSOR: {
      POINT point{};
      GetCursorPos(&point);
      ScreenToClient(GetHandle(), &point);
      // TRUE stops default processing from putting the class cursor back over the hand that
      // WM_MOUSEMOVE has set.
      if (LinkAt(point) != nullptr) return TRUE;
      break;
    }
    case WM_MOUSEMOVE: {
      const POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      const Run* link = LinkAt(point);
      std::optional<std::wstring> address = link != nullptr ? link->address : std::nullopt;
      // Moving between words of the same link leaves the address equal and causes no repaint.
      if (address != hovered_) {
        hovered_ = address;
        InvalidateRect(GetHandle(), nullptr, FALSE);
      }
      SetCursor(link != nullptr ? hand_ : arrow_);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      const POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      const Run* link = LinkAt(point);
      if (link != nullptr && handler_ != nullptr) {
        // Copied because the handler may change the text, and the layout that follows would
        // destroy the run holding the address.
        const std::wstring address = *link->address;
        handler_->OnLinkActivated(address);
      } else if (owner_ != nullptr) {
        owner_->OnMouseDown(point.x, point.y, 0);
      }
      return 0;
    }
    default:
      break;
  }
  return DefaultProcedure(message, wparam, lparam);
}

BYTE GetLanguageCharset(const std::string& locale_name) {
  if (locale_name == "cs_CZ" || locale_name == "pl_PL") return EASTEUROPE_CHARSET;
  if (locale_name == "ru_RU") return RUSSIAN_CHARSET;
  if (locale_name == "tr_TR") return TURKISH_CHARSET;
  return DEFAULT_CHARSET;
}

BYTE GetLanguageCharset() {
  // The null check is needed because a std::string cannot be built from a null pointer.
  const char* name = Common::TranslateNarrowText(Common::Msg::LocaleName);
  return GetLanguageCharset(name != nullptr ? name : "");
}

// ObjectCStaticEx.

ObjectCStaticEx::ObjectCStaticEx(Object* parent, int width, int height)
    : ControlWidget(parent, 0, width, height) {}

ObjectCStaticEx::~ObjectCStaticEx() {
  DestroyNativeWindow();
  control_.reset();
}

// Returns the existing window when there is one, and otherwise creates it and applies what was
// stored earlier. A failed creation clears created_, so a later call can try again.
HWND ObjectCStaticEx::CreateNativeWindow(HWND parent) {
  if (control_ == nullptr) control_ = std::make_unique<CStaticEx>(this);
  if (created_ && control_->GetHandle() != nullptr) return control_->GetHandle();
  created_ = true;
  control_->SetLinkHandler(this);
  const HWND window = control_->CreateControl(parent);
  if (window == nullptr) {
    created_ = false;
    return nullptr;
  }
  SetWindowTextW(window, text_.c_str());
  control_->Relayout();
  control_->SetUnderlineLinks(underline_links_);
  control_->SetFonts(font_size_, font_family_);
  const Gdiplus::ARGB background = GetBackgroundColor();
  // A colour with alpha 0 counts as not set and leaves the control's own default: 0xFF336699 is
  // passed on, 0x00336699 is not.
  if ((background >> 24) != 0) control_->SetBackgroundColor(ToColorRef(background));
  if ((text_color_ >> 24) != 0) control_->SetTextColor(ToColorRef(text_color_));
  control_->SetCentred(centred_);
  // Comes last so that a handler given before creation replaces this widget, which was installed
  // above as the default.
  if (outside_handler_ != nullptr) control_->SetLinkHandler(outside_handler_);
  return window;
}

void ObjectCStaticEx::SetText(const std::wstring& text) {
  ControlWidget::SetText(text);
  if (control_ != nullptr && control_->GetHandle() != nullptr) {
    SetWindowTextW(control_->GetHandle(), text.c_str());
    // Brings the plain text and link boxes up to date at once, without waiting for a paint.
    control_->Relayout();
  }
}

void ObjectCStaticEx::SetBackgroundColor(Gdiplus::ARGB color) {
  ControlWidget::SetBackgroundColor(color);
  if (control_ != nullptr) control_->SetBackgroundColor(ToColorRef(color));
}

void ObjectCStaticEx::SetTextColor(Gdiplus::ARGB color) {
  ControlWidget::SetTextColor(color);
  if (control_ != nullptr) control_->SetTextColor(ToColorRef(color));
}

void ObjectCStaticEx::UpdateFont() {
  ControlWidget::UpdateFont();
  if (control_ != nullptr) control_->SetFonts(font_size_, font_family_);
}

int ObjectCStaticEx::GetLayoutHeight(int available_width) {
  // A hidden note reports no height, so it takes up no room in its packer.
  if (control_ == nullptr || !IsShownInTree()) return 0;
  return control_->MeasureHeight(available_width);
}

int ObjectCStaticEx::GetHeight() const {
  if (control_ == nullptr || !IsShownInTree()) return 0;
  return height_;
}

void ObjectCStaticEx::OnWindowsShown() {
  ControlWidget::OnWindowsShown();
  if (control_ == nullptr || font_ == nullptr) return;
  // Fits the height to the plain text at the current width: a text 60 high with top_ and bottom_
  // of 5 gives 70. It relies on an earlier layout having filled the plain text, as Relayout does
  // at creation and in SetText.
  const int fitted = MeasureTextHeight(*font_, control_->GetPlainText(), width_) + top_ + bottom_;
  height_ = fitted;
  fixed_height_ = fitted;
}

// Empty because the native window draws itself in WM_PAINT.
void ObjectCStaticEx::Paint(PaintContext&) {}

void ObjectCStaticEx::SetLinkHandler(CStaticEx::LinkHandler* handler) {
  outside_handler_ = handler;
  // Null given to an existing control leaves it without a handler, and a click on a link then goes
  // to the widget's OnMouseDown.
  if (control_ != nullptr) control_->SetLinkHandler(handler);
}

void ObjectCStaticEx::SetCentred() {
  centred_ = true;
  if (control_ != nullptr) control_->SetCentred(true);
}

void ObjectCStaticEx::OnLinkActivated(const std::wstring& address) {
  RaiseLinkClicked(address);
}

}  // namespace WTLWidgets
