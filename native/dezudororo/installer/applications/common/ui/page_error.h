// The wizard's error page: one message (marked-up text, links allowed) and the link that opens the log.
#pragma once

#include <string>

#include "dezudororo/installer/applications/common/ui/decorations.h"
#include "dezudororo/installer/applications/common/ui/wizard_page.h"

namespace HalbrinInstaller {

// The command of "View the installation log".
inline constexpr std::uint32_t kViewLogCommand = 11;

class PageError : public WizardPage {
 public:
  explicit PageError(WTLWidgets::Object* parent);
  // The message, its height measured at the page's text width.
  void SetErrorText(const std::wstring& text);
  // The marked-up text measures itself once its control exists: the height is fitted again when shown.
  void OnWindowsShown() override;

  WTLWidgets::ObjectCStaticEx* GetMessage() const { return message_; }
  WTLWidgets::Button* GetLogLink() const { return log_link_; }

 private:
  void FitMessage();

  WTLWidgets::ObjectCStaticEx* message_ = nullptr;
  WTLWidgets::ObjectVerticalPacker* lower_ = nullptr;
  WTLWidgets::Button* log_link_ = nullptr;
};

}  // namespace HalbrinInstaller
