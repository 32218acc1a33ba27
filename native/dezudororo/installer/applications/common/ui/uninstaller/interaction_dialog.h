// The uninstaller's question and error dialog (InteractionDialog): a white title band, a separator, the
// message as plain text (optionally a row that opens the installation log) and a row of equally wide buttons;
// run modally over its owner, it ends with the command of the button pressed, or 0 when closed. And the issue
// row of the wizard's pages (IssuePanel): a warning or information icon beside a wrapped marked-up text, whose
// links bubble to the frame as RaiseLinkClicked.
//
//   auto dialog = HalbrinInstaller::CreateYesNoDialog(L"Cancel", L"Are you sure?");
//   if (dialog->RunModal(wizard_window) == HalbrinInstaller::kYesCommand) { ... }
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "dezudororo/installer/applications/common/ui/base_dialog.h"
#include "dezudororo/installer/applications/common/ui/labels.h"
#include "dezudororo/installer/applications/common/ui/static_ex.h"

namespace HalbrinInstaller {

// The commands of the dialogs' buttons and rows.
enum InteractionCommand : std::int32_t {
  kOpenLogCommand = 11,
  kCancelCommand = 12,  // "CANCEL", "NO"
  kOkCommand = 13,      // "OK", "RESTART", "YES"
  kRetryCommand = 20,
  kContinueCommand = 21,
  kQuitCommand = 170,
  kIgnoreCommand = 178,
};
inline constexpr std::int32_t kNoCommand = kCancelCommand;
inline constexpr std::int32_t kYesCommand = kOkCommand;
inline constexpr std::int32_t kRestartCommand = kOkCommand;

inline constexpr Gdiplus::ARGB kDialogBackground = 0xFFF4F6F7;
inline constexpr Gdiplus::ARGB kDialogTitleBand = 0xFFFFFFFF;
inline constexpr Gdiplus::ARGB kDialogTitleText = 0xFF2D3138;
inline constexpr Gdiplus::ARGB kDialogSeparator = 0xFFB3C4DE;

// The dialogs' metrics, scaled once by the horizontal resolution (heights included).
struct InteractionStyle {
  int margin;
  int title_band;
  int separator;
  int gap_below_separator;
  int gap_before_log;
  int min_width;
  int button_gap;
  int button_max_width;
  int button_height;
  int panel_padding;
  int icon_padding;
  int icon_gap;
};
const InteractionStyle& InteractionStyles();

class InteractionDialog : public BaseDialog<InteractionDialog> {
 public:
  // Builds the content; no window until the run. An empty log path leaves the log row out.
  InteractionDialog(const std::wstring& title, const std::wstring& message, const std::wstring& log_path);

  void AddButton(std::int32_t command_id, const std::wstring& caption);
  // Makes the buttons and fixes the dialog's width and the message's height.
  void LayoutButtons();

  // 0 drags the window, 11 opens the log, any other command ends the run with it.
  bool OnCommand(std::uint32_t id, int flag) override;

  WTLWidgets::Object* GetTitleBand() const { return title_band_; }
  WTLWidgets::Object* GetMessageText() const { return message_text_; }
  WTLWidgets::Object* GetBody() const { return body_; }
  WTLWidgets::Object* GetButtonRow() const { return button_row_; }
  WTLWidgets::Object* GetLogLink() const { return log_link_; }
  const std::vector<WTLWidgets::Object*>& GetClickableWidgets() const { return clickable_; }
  const std::vector<WTLWidgets::ColorButton*>& GetButtons() const { return buttons_; }

 protected:
  // Sizes the window to the laid-out tree and centres it on the owner's rectangle.
  void OnOpen() override;
  // Only presses on the buttons and the log link reach the tree.
  bool AcceptsPress(int x, int y) override;

 private:
  WTLWidgets::Object* title_band_ = nullptr;
  WTLWidgets::Object* separator_ = nullptr;
  WTLWidgets::ObjectVerticalPacker* body_ = nullptr;
  WTLWidgets::Label* message_text_ = nullptr;
  WTLWidgets::Label* log_label_ = nullptr;
  WTLWidgets::ObjectHorizontalPacker* button_row_ = nullptr;
  std::vector<WTLWidgets::Object*> clickable_;
  std::vector<WTLWidgets::ColorButton*> buttons_;
  WTLWidgets::Object* log_link_ = nullptr;
  std::vector<std::pair<std::int32_t, std::wstring>> definitions_;
  std::wstring title_;
  std::wstring message_;
  std::wstring log_path_;
};

using InteractionDialogPtr = std::shared_ptr<InteractionDialog>;

InteractionDialogPtr CreateOkDialog(const std::wstring& title, const std::wstring& message);
InteractionDialogPtr CreateQuitCancelDialog(const std::wstring& title, const std::wstring& message);
InteractionDialogPtr CreateRestartRetryCancelDialog(const std::wstring& title, const std::wstring& message);
InteractionDialogPtr CreateRetryCancelDialog(const std::wstring& title, const std::wstring& message);
InteractionDialogPtr CreateRetryContinueCancelDialog(const std::wstring& title, const std::wstring& message);
InteractionDialogPtr CreateRetryIgnoreCancelDialog(const std::wstring& title, const std::wstring& message);
InteractionDialogPtr CreateRetryIgnoreDialog(const std::wstring& title, const std::wstring& message);
InteractionDialogPtr CreateYesNoDialog(const std::wstring& title, const std::wstring& message);

// Runs a message dialog modally over a window (the wizard: over its dimmed window); the button's command.
class DialogRunner {
 public:
  virtual ~DialogRunner() = default;
  virtual INT_PTR RunDialog(const InteractionDialogPtr& dialog) = 0;
};

// The error's text, and on a new line the text of the innermost cause (walked while the causes have a
// non-zero code) when it is not empty and differs.
std::wstring FormatErrorForDialog(const Common::Error& error);

// Icon resources of the issue row.
inline constexpr std::uint32_t kWarningIcon = 1948;
inline constexpr std::uint32_t kInformationIcon = 1992;

class IssuePanel : public WTLWidgets::ObjectHorizontalPacker {
 public:
  // The panel is width wide (already scaled); the text wraps beside the icon.
  IssuePanel(WTLWidgets::Object* parent, const std::wstring& text, bool warning, int width);
  void SetText(const std::wstring& text) override;

  WTLWidgets::ObjectCStaticEx* GetTextWidget() const { return text_; }
  WTLWidgets::Object* GetIcon() const { return icon_; }

 private:
  WTLWidgets::ObjectCStaticEx* text_ = nullptr;
  WTLWidgets::Object* icon_ = nullptr;
  int column_height_ = 0;
};

}  // namespace HalbrinInstaller
