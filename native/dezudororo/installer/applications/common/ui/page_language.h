// The language page: one row per language the program carries, each under its own name, the language in use
// marked; "Done" switches the process to the chosen language when the choice changed.
#pragma once

#include <cstdint>
#include <string>

#include "dezudororo/installer/applications/common/ui/navigation_wizard_page.h"

namespace HalbrinInstaller {

inline constexpr std::int32_t kDoneCommand = 140;
inline constexpr std::uint32_t kLanguageRowCommand = 141;
inline constexpr Gdiplus::ARGB kLanguageSelected = 0xFFD1DCEC;
inline constexpr Gdiplus::ARGB kLanguageUnselected = 0x00000000;

class PageLanguage;

// One language's row.
class LanguageObject : public WTLWidgets::Object {
 public:
  LanguageObject(WTLWidgets::Object* list, PageLanguage* page, const std::string& tag,
                 const std::wstring& name, bool selected);
  // Marks this row and makes its tag the page's choice; not handled, so that the command reaches the page.
  bool OnCommand(std::uint32_t id, int flag) override;
  const std::string& GetTag() const { return tag_; }

 private:
  PageLanguage* page_;
  std::string tag_;
};

class PageLanguage : public NavigationWizardPage {
 public:
  explicit PageLanguage(WTLWidgets::Object* parent);
  // 140 switches the language when the choice changed (handled) and is not handled otherwise; 141 is handled.
  bool OnCommand(std::uint32_t id, int flag) override;

  void Choose(const std::string& tag);
  const std::string& GetChosenLanguage() const { return chosen_; }
  bool IsChanged() const { return changed_; }
  SolidBarScrollArea* GetListArea() const { return list_area_; }

 private:
  SolidBarScrollArea* list_area_ = nullptr;
  std::string chosen_;
  bool changed_ = false;
};

}  // namespace HalbrinInstaller
