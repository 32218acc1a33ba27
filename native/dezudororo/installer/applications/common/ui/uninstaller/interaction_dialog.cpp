/*
 * Builds the uninstaller's modal question dialogs and the issue row of its pages out of WTLWidgets
 * objects. The constructor creates the title, message and optional log row, AddButton collects
 * button definitions, and LayoutButtons turns them into widgets and fixes the widths and text
 * heights. OnOpen depends on those fixed sizes when it computes the window height and centres the
 * window. While the dialog runs, AcceptsPress filters mouse presses by the widgets that
 * LayoutButtons registered, and OnCommand turns a command into a drag, a log opening or the
 * dialog's result.
 */
#include "dezudororo/installer/applications/common/ui/uninstaller/interaction_dialog.h"

#include <algorithm>

#include "common/error.h"
#include "common/translate.h"
#include "dezudororo/installer/applications/common/ui/decorations.h"
#include "dezudororo/installer/applications/common/ui/images.h"
#include "dezudororo/installer/applications/common/ui/text_measure.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

using WTLUtils::ScaleX;
using WTLWidgets::Object;

namespace {

// The title and message sizes serve both drawing and measuring: the widgets get their fonts from
// them and LayoutButtons measures with the same values, so a size changed in only one place would
// clip or misplace text.
constexpr float kTitlePoints = 19;
constexpr float kMessagePoints = 10;
constexpr float kButtonPoints = 11;

// A text in the title face at the size, measured by its font.
WTLWidgets::Label* MakeText(Object* parent, const std::wstring& text, float points) {
  auto* label = new WTLWidgets::Label(parent, text);
  label->SetFontFamily(Styles().light_font);
  label->SetFontSize(points);
  label->SetTextColor(kDialogTitleText);
  label->SetTextAlignment(0);
  label->UpdateFont();
  label->Show();
  return label;
}

// Measures in the same face that MakeText draws with. If one of the two changes its font, the
// fixed heights no longer fit the wrapped text.
int TextHeight(const std::wstring& text, float points, int width) {
  return WTLWidgets::MeasureTextHeight(*WTLWidgets::MakeFont(Styles().light_font, points), text, width);
}

// Buttons are created in the order of the list. The log path is empty, so dialogs made here have
// no log row, and LayoutButtons runs once, after the last AddButton.
InteractionDialogPtr MakeDialog(const std::wstring& title, const std::wstring& message,
                                std::initializer_list<std::pair<std::int32_t, std::uint32_t>> buttons) {
  auto dialog = std::make_shared<InteractionDialog>(title, message, L"");
  for (const auto& [command, caption] : buttons) dialog->AddButton(command, Common::TranslateText(caption));
  dialog->LayoutButtons();
  return dialog;
}

}  // namespace

const InteractionStyle& InteractionStyles() {
  // The values are positional and must follow the field order of InteractionStyle; two swapped
  // integers would still compile. The static is filled on the first call, so a later change of
  // scale does not alter it.
  static const InteractionStyle style{ScaleX(24), ScaleX(56),  ScaleX(2),  ScaleX(16),
                                      ScaleX(8),  ScaleX(384), ScaleX(16), ScaleX(768),
                                      ScaleX(48), ScaleX(8),   ScaleX(21), ScaleX(16)};
  return style;
}

InteractionDialog::InteractionDialog(const std::wstring& title, const std::wstring& message,
                                     const std::wstring& log_path)
    : title_(title), message_(message), log_path_(log_path) {
  const InteractionStyle& style = InteractionStyles();
  SetBackgroundColor(kDialogBackground);

  title_band_ = new Object(this);
  title_band_->SetBackgroundColor(kDialogTitleBand);
  title_band_->SetInsets(style.margin, style.margin, 0, 0);
  title_band_->SetFixedHeight(style.title_band);
  title_band_->SetFontFamily(Styles().light_font);
  title_band_->SetFontSize(kTitlePoints);
  title_band_->SetTextColor(kDialogTitleText);
  title_band_->SetTextAlignment(0);
  title_band_->SetLineAlignment(1);
  title_band_->UpdateFont();
  title_band_->SetText(title);
  title_band_->Show();

  separator_ = MakeBox(this, 0, style.separator, kDialogSeparator);
  separator_->SetFixedHeight(style.separator);
  separator_->Show();
  AddSpacer(0, style.gap_below_separator, WTLWidgets::StretchNone);

  body_ = new WTLWidgets::ObjectVerticalPacker(this);
  body_->SetInsets(style.margin, style.margin, 0, 0);
  body_->SetBackgroundColor(kDialogBackground);
  message_text_ = MakeText(body_, message, kMessagePoints);
  // Without a path, log_label_ and log_link_ stay null; LayoutButtons tests log_link_ before it
  // touches either of them.
  if (!log_path.empty()) {
    body_->AddSpacer(0, style.gap_before_log, WTLWidgets::StretchNone);
    auto* row = new WTLWidgets::ObjectVerticalPacker(body_);
    log_label_ = MakeText(row, Common::TranslateText(Ruskel::Msg::LogDetails), kMessagePoints);
    WTLWidgets::Button* link =
        MakeLinkButton(row, Common::TranslateText(Ruskel::Msg::OpenLog), kOpenLogCommand);
    link->SetTextAlignment(0);
    log_link_ = link;
    row->Show();
  }
  body_->Show();

  button_row_ = new WTLWidgets::ObjectHorizontalPacker(this);
  button_row_->SetInsets(style.margin, style.margin, style.margin, style.margin);
  button_row_->Show();
  Show();
}

// Only records the definition. No widget exists until LayoutButtons runs, so a button added after
// that call never appears.
void InteractionDialog::AddButton(std::int32_t command_id, const std::wstring& caption) {
  definitions_.emplace_back(command_id, caption);
}

// Call it once, after all AddButton calls: it appends to buttons_, clickable_ and the button row
// without clearing them, so a second call would duplicate every button. The order inside matters
// as well, because the buttons can widen the dialog and the message height depends on the final
// width.
void InteractionDialog::LayoutButtons() {
  const InteractionStyle& style = InteractionStyles();
  const int m = style.margin;
  const int g = style.button_gap;
  const int n = static_cast<int>(definitions_.size());
  // A long title widens the dialog beyond its minimum. With unscaled metrics, a title of 500 needs
  // 500 + 2 * 24 = 548, which exceeds 384.
  const int title_width =
      WTLWidgets::MeasureTextWidth(*WTLWidgets::MakeFont(Styles().light_font, kTitlePoints), title_);
  const int width = std::max(style.min_width, title_width + 2 * m);
  // The equal share of the row for each button. With width 384, margin 24, gap 16 and two buttons
  // it is (384 - 48 - 16) / 2 = 160. The test on n avoids a division by zero when no button was
  // added.
  const unsigned first =
      n > 0 ? static_cast<unsigned>(width - 2 * m - (n - 1) * g) / static_cast<unsigned>(n) : 0;

  int widest = 0;
  for (int i = 0; i < n; ++i) {
    WTLWidgets::ColorButton* button =
        MakeOutlineButton(button_row_, definitions_[i].second,
                          static_cast<std::uint32_t>(definitions_[i].first), static_cast<int>(first),
                          style.button_max_width, style.button_height, kButtonPoints, Styles().regular_font);
    buttons_.push_back(button);
    clickable_.push_back(button);
    if (i + 1 < n) button_row_->AddSpacer(g, 0, WTLWidgets::StretchNone);
    widest = std::max(widest, button->GetLayoutWidth());
  }
  // A second pass is needed because the widest button is known only after all of them exist. Equal
  // lower and upper limits then pin each button to that width.
  for (WTLWidgets::ColorButton* button : buttons_) button->SetWidthLimits(widest, widest);

  // The widest button may make the row larger than the width assumed so far. Three buttons of 140
  // need 48 + 2 * 16 + 420 = 500, so a dialog of 384 grows to 500.
  const int row_width = 2 * m + (n > 0 ? (n - 1) * g + n * widest : 0);
  const int final_width = std::max(width, row_width);
  const int text_width = final_width - 2 * m;
  // Measured only now, since the wrapping depends on the final width; a height taken from the
  // earlier width could be wrong.
  int height = TextHeight(message_, kMessagePoints, text_width);
  message_text_->SetWidth(text_width);
  message_text_->SetFixedWidth(text_width);
  message_text_->SetFixedHeight(height);
  // The body has a fixed height, so the log row must be added to it. A message of 30, the gap of 8
  // and two lines of 15 give 68. The link also joins clickable_, otherwise AcceptsPress would
  // refuse presses on it.
  if (log_link_ != nullptr) {
    const int label_height = TextHeight(log_label_->GetText(), kMessagePoints, text_width);
    const int link_height = TextHeight(log_link_->GetText(), kMessagePoints, text_width);
    log_label_->SetFixedHeight(label_height);
    log_link_->SetFixedHeight(link_height);
    height += style.gap_before_log + label_height + link_height;
    clickable_.push_back(log_link_);
  }
  body_->SetFixedWidth(final_width);
  body_->SetFixedHeight(height);
  for (Object* full : {title_band_, separator_}) full->SetFixedWidth(final_width);
  SetFixedWidth(final_width);
}

bool InteractionDialog::OnCommand(std::uint32_t id, int) {
  if (id == kMoveCommand) {
    StartMove();
  } else if (id == kOpenLogCommand) {
    // A Common::Error from opening the log is written to the log and goes no further, so the
    // dialog stays open and the user can still answer it.
    try {
      detail::g_dialog_calls.open(log_path_);
    } catch (const Common::Error& error) {
      DezudororoInstaller::LogText(nullptr, DezudororoInstaller::FullText(error));
    }
  } else {
    // The cast through a signed 32-bit value keeps negative commands intact in a 64-bit build: -1
    // arrives as 0xFFFFFFFF and is returned as -1, not as 4294967295.
    Close(static_cast<INT_PTR>(static_cast<std::int32_t>(id)));
  }
  return true;
}

// Needs the widths fixed by LayoutButtons. The width is read first because the height is
// calculated for that width.
void InteractionDialog::OnOpen() {
  CreateTabStopWindow();
  const int width = GetLayoutWidth();
  InvalidateLayout();
  const int height = GetLayoutHeight(width);
  SetFixedHeight(height);
  RECT owner = GetOwnerRect();
  // An empty owner rectangle gives nothing to centre on, so the desktop window's rectangle takes
  // its place.
  if (owner.right <= owner.left) GetWindowRect(GetDesktopWindow(), &owner);
  // Centres by the midpoint: an owner from 100 to 900 and a width of 400 give (1000 - 400) / 2 =
  // 300, which leaves 200 on both sides.
  SetWindowPos(GetHandle(), nullptr, (owner.left + owner.right - width) / 2,
               (owner.top + owner.bottom - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWidth(width);
  SetHeight(height);
  Arrange();
}

// The right and bottom edges are exclusive: a widget at x 10 with width 100 takes 10 to 109.
// Before LayoutButtons the list is empty and every press is refused.
bool InteractionDialog::AcceptsPress(int x, int y) {
  return std::any_of(clickable_.begin(), clickable_.end(), [x, y](Object* widget) {
    return x >= widget->GetX() && x < widget->GetX() + widget->GetWidth() && y >= widget->GetY() &&
           y < widget->GetY() + widget->GetHeight();
  });
}

InteractionDialogPtr CreateOkDialog(const std::wstring& title, const std::wstring& message) {
  return MakeDialog(title, message, {{kOkCommand, Ruskel::Msg::ButtonOk}});
}

InteractionDialogPtr CreateQuitCancelDialog(const std::wstring& title, const std::wstring& message) {
  return MakeDialog(title, message,
                    {{kQuitCommand, Ruskel::Msg::ButtonQuit}, {kCancelCommand, Ruskel::Msg::ButtonCancel}});
}

// Restart shares its value with OK, so the caller receives 13 for it.
InteractionDialogPtr CreateRestartRetryCancelDialog(const std::wstring& title, const std::wstring& message) {
  return MakeDialog(title, message,
                    {{kRestartCommand, Ruskel::Msg::ButtonRestart},
                     {kRetryCommand, Ruskel::Msg::ButtonRetry},
                     {kCancelCommand, Ruskel::Msg::ButtonCancel}});
}

InteractionDialogPtr CreateRetryCancelDialog(const std::wstring& title, const std::wstring& message) {
  return MakeDialog(title, message,
                    {{kRetryCommand, Ruskel::Msg::ButtonRetry}, {kCancelCommand, Ruskel::Msg::ButtonCancel}});
}

InteractionDialogPtr CreateRetryContinueCancelDialog(const std::wstring& title, const std::wstring& message) {
  return MakeDialog(title, message,
                    {{kRetryCommand, Ruskel::Msg::ButtonRetry},
                     {kContinueCommand, Ruskel::Msg::ButtonContinue},
                     {kCancelCommand, Ruskel::Msg::ButtonCancel}});
}

InteractionDialogPtr CreateRetryIgnoreCancelDialog(const std::wstring& title, const std::wstring& message) {
  return MakeDialog(title, message,
                    {{kRetryCommand, Ruskel::Msg::ButtonRetry},
                     {kIgnoreCommand, Ruskel::Msg::ButtonIgnore},
                     {kCancelCommand, Ruskel::Msg::ButtonCancel}});
}

InteractionDialogPtr CreateRetryIgnoreDialog(const std::wstring& title, const std::wstring& message) {
  return MakeDialog(title, message,
                    {{kRetryCommand, Ruskel::Msg::ButtonRetry}, {kIgnoreCommand, Ruskel::Msg::ButtonIgnore}});
}

// Yes and No return the same values as OK and Cancel, 13 and 12. A caller cannot tell these pairs
// apart by the result alone.
InteractionDialogPtr CreateYesNoDialog(const std::wstring& title, const std::wstring& message) {
  return MakeDialog(title, message,
                    {{kYesCommand, Ruskel::Msg::ButtonYes}, {kNoCommand, Ruskel::Msg::ButtonNo}});
}

std::wstring FormatErrorForDialog(const Common::Error& error) {
  std::wstring text = Common::Error::ToString(error);
  Common::Error innermost;
  // Each pass overwrites innermost, so only the deepest cause survives. For A caused by B caused
  // by C the result is A, a line break and C; B is not mentioned.
  for (Common::Error cause = Common::Error::GetInner(error); Common::Error::GetCode(cause) != 0;
       cause = Common::Error::GetInner(cause)) {
    innermost = cause;
  }
  const std::wstring inner = Common::Error::ToString(innermost);
  if (!inner.empty() && inner != text) text += L"\n" + inner;
  return text;
}

IssuePanel::IssuePanel(Object* parent, const std::wstring& text, bool warning, int width)
    : ObjectHorizontalPacker(parent) {
  const InteractionStyle& style = InteractionStyles();
  SetInsets(0, 0, style.panel_padding, style.panel_padding);
  SetWidth(width);
  SetFixedWidth(width);
  auto* column = new WTLWidgets::ObjectVerticalPacker(this);
  column->SetInsets(style.icon_padding, style.icon_padding, ScaleX(3), 0);
  icon_ = WTLWidgets::MakeImageObject(column, warning ? kWarningIcon : kInformationIcon);
  // The stretching spacer takes the spare height below the icon, which keeps the icon at the top
  // beside a long text.
  column->AddSpacer(0, 0, WTLWidgets::StretchVertical);
  const int column_width = 2 * style.icon_padding + icon_->GetLayoutWidth();
  column->SetFixedWidth(column_width);
  column->Show();
  // The height that the icon needs with its top inset. SetText uses it as the lower bound for the
  // panel's content.
  column_height_ = ScaleX(3) + icon_->GetLayoutHeight(0);
  AddSpacer(style.icon_gap, 0, WTLWidgets::StretchNone);
  const int text_width = width - (2 * style.icon_padding + style.icon_gap + column_width);
  text_ = MakeMarkupText(this, text_width, 0);
  text_->SetFontFamily(Styles().light_font);
  text_->SetFontSize(kMessagePoints);
  text_->SetTextColor(kDialogTitleText);
  text_->UpdateFont();
  text_->SetFixedWidth(text_width);
  text_->Show();
  // Must come last: SetText reads the fixed width of text_ and column_height_, both set above.
  SetText(text);
}

// The height is that of the displayed words (markup removed), fixed on the panel as well: the markup control
// measures itself only once its window exists, and the page lays out its chrome before that.
void IssuePanel::SetText(const std::wstring& text) {
  text_->SetText(text);
  std::wstring shown;
  for (const WTLWidgets::CStaticEx::Run& run : WTLWidgets::CStaticEx::MakeRuns(text)) {
    if (run.feeds_before > 0) shown += L'\n';
    shown += run.text;
    if (run.feeds_after > 0) shown += L'\n';
  }
  const int height = TextHeight(shown, kMessagePoints, text_->GetFixedWidth());
  text_->SetHeight(height);
  text_->SetFixedHeight(height);
  const InteractionStyle& style = InteractionStyles();
  // A short text must not cut the icon off. With padding 8 and a column height of 27, a text of 15
  // gives 27 + 16 = 43, while a text of 60 gives 76.
  SetFixedHeight(std::max(height, column_height_) + 2 * style.panel_padding);
}

}  // namespace HalbrinInstaller
