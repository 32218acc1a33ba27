// The base of every page of the uninstaller's wizard: a vertical packer 512 by 512 (at 96 DPI) with the
// questions the frame asks a page when it walks back or closes.
#pragma once

#include <string>

#include "dezudororo/installer/applications/common/ui/widgets.h"

namespace HalbrinInstaller {

class WizardPage : public WTLWidgets::ObjectVerticalPacker {
 public:
  explicit WizardPage(WTLWidgets::Object* parent);

  // Skipped when the user walks back (the progress pages).
  virtual bool IsSkippedOnBack() const;
  // Closing the window on this page asks GetQuitQuestion first.
  virtual bool AsksBeforeClose() const;
  virtual std::wstring GetQuitQuestion() const;
  // Navigation pages enable or disable their Back button (129).
  virtual void SetBackEnabled(bool enabled);

  // The page's type name, "::WizardPage" with the suffixes of derived pages before it.
  const std::wstring& GetTypeName() const { return type_name_; }

 protected:
  void PrependTypeName(const std::wstring& suffix) { type_name_ = suffix + type_name_; }

 private:
  std::wstring type_name_ = L"::WizardPage";
};

}  // namespace HalbrinInstaller
