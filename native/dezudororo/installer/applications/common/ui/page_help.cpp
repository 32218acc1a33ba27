#include "dezudororo/installer/applications/common/ui/page_help.h"

#include "common/text_format.h"
#include "common/translate.h"
#include "dezudororo/installer/applications/common/ui/decorations.h"
#include "dezudororo/installer/applications/common/ui/rtf_string.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

using WTLUtils::ScaleX;
using WTLUtils::ScaleY;

namespace {

constexpr std::uint32_t kRed = 0xFFFF0000;

const RtfFormat kHeading{.fontSize = 36, .centered = true, .style = RtfFormat::kBold};
const RtfFormat kIssue{.fontSize = 22, .lineBefore = true, .color = kRed, .style = RtfFormat::kBoldItalic};
const RtfFormat kOptionLine{.fontSize = 22, .style = RtfFormat::kBoldItalic};
const RtfFormat kDescription{.lineBefore = true};

std::wstring Wide(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

}  // namespace

PageHelp::PageHelp(WTLWidgets::Object* parent) : WizardPage(parent) {
  (new WindowButtons(this))->Show();
  SetInsets(ScaleX(24), 0, 0, ScaleY(24));
}

std::wstring PageHelp::MakeHelpRtf(const OptionsProcessor& options,
                                   const std::vector<DezudororoInstaller::Issue>& issues) {
  RtfString rtf;
  if (!issues.empty()) {
    rtf.AddText(Common::TranslateText(Ruskel::Msg::HelpIssuesHeading), kHeading);
    const Common::WideString pattern = Common::TranslateText(Ruskel::Msg::HelpIssueLine);
    for (const DezudororoInstaller::Issue& issue : issues)
      rtf.AddText(Common::Format(pattern, {issue.text}), kIssue);
  }
  rtf.NewParagraph();
  std::string group;
  for (const OptionDescription& option : options.GetOptions()) {
    if (option.hidden) continue;
    if (option.group != group) {
      group = option.group;
      rtf.ResetParagraph();
      rtf.AddText(TextOf(option.groupDescription), kHeading);
      rtf.NewParagraph();
    }
    rtf.ResetParagraph();
    const std::wstring value = TextOf(option.valueDescription);
    rtf.AddText(L"--" + Wide(option.name) + (value.empty() ? L"" : L"=" + value), kOptionLine);
    if (option.name == "language") {
      rtf.AddLanguageList(TextOf(option.description));
    } else {
      rtf.AddText(TextOf(option.description), kDescription);
    }
    rtf.NewParagraph();
    rtf.NewParagraph();
  }
  return rtf.GetRtf();
}

void PageHelp::BuildHelp(const OptionsProcessor& options,
                         const std::vector<DezudororoInstaller::Issue>& issues) {
  const std::wstring text = MakeHelpRtf(options, issues);
  rich_edit_ = new WTLWidgets::RichEditWidget(this, 0, ScaleX(512 - 16), ScaleY(512 - 24 - 32));
  rich_edit_->Show();
  rich_edit_->SetRichText(text);
  rich_edit_->SetBackgroundColor(0xFFFFFFFF);
  rich_edit_->SetFixedSize(ScaleX(512 - 16), ScaleY(512 - 24 - 32));
  SetInsets(ScaleX(24), 0, 0, ScaleY(24));
}

}  // namespace HalbrinInstaller
