// The help page: the problems the command-line checks found (in red) and every option that is not hidden,
// grouped, with its value description and description, as rich text in a scrolling rich edit.
#pragma once

#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/logic/option_checks.h"
#include "dezudororo/installer/applications/common/logic/options_processor.h"
#include "dezudororo/installer/applications/common/ui/control_widget.h"
#include "dezudororo/installer/applications/common/ui/wizard_page.h"

namespace HalbrinInstaller {

class PageHelp : public WizardPage {
 public:
  explicit PageHelp(WTLWidgets::Object* parent);

  // Adds the rich edit with the help of the options and the issues; once, before the page is shown.
  void BuildHelp(const OptionsProcessor& options, const std::vector<DezudororoInstaller::Issue>& issues);
  // The RTF that BuildHelp streams into the rich edit.
  static std::wstring MakeHelpRtf(const OptionsProcessor& options,
                                  const std::vector<DezudororoInstaller::Issue>& issues);

  WTLWidgets::RichEditWidget* GetRichEdit() const { return rich_edit_; }

 private:
  WTLWidgets::RichEditWidget* rich_edit_ = nullptr;
};

}  // namespace HalbrinInstaller
