// Marked-up text with links: a small native control (CStaticEx) that cuts its window text into words, flows
// them into lines of its width (optionally centred), draws them with GDI off-screen in a normal, bold or link
// font, shows the hand cursor over links and reports a clicked link; and the widget that hosts it in a tree
// (ObjectCStaticEx), measures it for the packers and raises a clicked link as RaiseLinkClicked.
//
// Tags: <b> <bold> </b> </bold> <br/> <url='address'> (or with double quotes) </url>, and line feeds.
//
//   auto* note = new WTLWidgets::ObjectCStaticEx(column, 400, 0);
//   note->SetText(L"See <url='https://example.com/help'>the help page</url> for more.");
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/ui/control_widget.h"
#include "dezudororo/installer/applications/common/ui/window.h"

namespace WTLWidgets {

class ObjectCStaticEx;

class CStaticEx : public WTLUtils::Window {
 public:
  class LinkHandler {
   public:
    virtual ~LinkHandler() = default;
    virtual void OnLinkActivated(const std::wstring& address);
  };

  enum RunFlags : std::uint32_t {
    BoldOn = 1,
    BoldOff = 2,
    LineBreak = 4,
    LinkStart = 8,
    LinkEnd = 16,
    TextsReleased = 32,
  };

  struct Run {
    std::wstring text;    // displayed
    std::wstring markup;  // as written
    std::optional<std::wstring> address;
    std::uint32_t flags = 0;
    RECT box{};
    int feeds_before = 0;
    int feeds_after = 0;
  };

  explicit CStaticEx(ObjectCStaticEx* owner);
  ~CStaticEx() override;

  // A child window of the parent (WS_CHILD | WS_VISIBLE), control identifier 0.
  HWND CreateControl(HWND parent);
  // Normal, link (underlined when links are) and bold fonts of the family at the size for the screen.
  void SetFonts(float points, const std::wstring& family);
  // Lays the window text out for the width (the window's width when 0 or less) and answers its height.
  int MeasureHeight(int width);
  void Relayout();

  void SetTextColor(COLORREF color) { text_color_ = color; }
  void SetLinkColor(COLORREF color) { link_color_ = color; }
  void SetHoveredLinkColor(COLORREF color) { hovered_link_color_ = color; }
  void SetBackgroundColor(COLORREF color) { background_ = color; }
  void SetUnderlineLinks(bool on) { underline_links_ = on; }
  void SetCentred(bool on) { centred_ = on; }
  void SetLinkHandler(LinkHandler* handler) { handler_ = handler; }

  const std::vector<Run>& GetRuns() const { return runs_; }
  const std::wstring& GetPlainText() const { return plain_text_; }
  const std::optional<std::wstring>& GetHoveredLink() const { return hovered_; }
  HFONT GetNormalFont() const { return normal_font_; }
  HFONT GetBoldFont() const { return bold_font_; }
  HFONT GetLinkFont() const { return link_font_; }
  int GetRepaintCount() const { return repaints_; }

  // The words of a text: cut after each separator, which stays with its word; "<url " runs on.
  static std::vector<std::wstring> CutWords(const std::wstring& text);
  // The runs of the words before layout (addresses, flags, line feeds).
  static std::vector<Run> MakeRuns(const std::wstring& text);

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  // One layout over the window text; draws into dc when it is given. Answers the measured height.
  int LayOut(HDC dc, int width, int height, int flow_width);
  const Run* LinkAt(POINT point) const;
  void DeleteFonts();

  ObjectCStaticEx* owner_;
  std::vector<Run> runs_;
  HFONT normal_font_ = nullptr;
  HFONT bold_font_ = nullptr;
  HFONT link_font_ = nullptr;
  bool own_fonts_ = false;
  std::optional<std::wstring> hovered_;
  COLORREF text_color_ = 0;
  COLORREF link_color_ = 0xCC6600;
  COLORREF hovered_link_color_ = 0xCC6600;
  COLORREF background_ = 0xFFFFFF;
  bool underline_links_ = true;
  bool centred_ = false;
  std::wstring plain_text_;
  LinkHandler* handler_ = nullptr;
  HCURSOR hand_;
  HCURSOR arrow_;
  int repaints_ = 0;
};

// The character set of the interface language's locale name ("en_US" translated): 238 for "cs_CZ" and
// "pl_PL", 204 for "ru_RU", 162 for "tr_TR", else 1.
BYTE GetLanguageCharset();
BYTE GetLanguageCharset(const std::string& locale_name);

class ObjectCStaticEx : public ControlWidget, public CStaticEx::LinkHandler {
 public:
  ObjectCStaticEx(Object* parent, int width, int height);
  ~ObjectCStaticEx() override;

  virtual void SetLinkHandler(CStaticEx::LinkHandler* handler);
  void SetCentred();

  HWND CreateNativeWindow(HWND parent) override;
  void SetText(const std::wstring& text) override;
  void SetBackgroundColor(Gdiplus::ARGB color) override;
  void SetTextColor(Gdiplus::ARGB color) override;
  void UpdateFont() override;
  int GetLayoutHeight(int available_width) override;
  int GetHeight() const override;
  void OnWindowsShown() override;
  void Paint(PaintContext& context) override;
  void OnLinkActivated(const std::wstring& address) override;

  CStaticEx* GetControl() const { return control_.get(); }

 private:
  std::unique_ptr<CStaticEx> control_;
  bool created_ = false;
  bool underline_links_ = true;
  bool centred_ = false;
  CStaticEx::LinkHandler* outside_handler_ = nullptr;
};

}  // namespace WTLWidgets
