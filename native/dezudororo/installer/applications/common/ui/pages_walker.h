// The wizard's stack of shown pages (the last is the current one; the pages are not owned), and the
// interface of a page that follows its hosted edit controls.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "dezudororo/installer/applications/common/ui/wizard_page.h"

namespace HalbrinInstaller {

class PagesWalker {
 public:
  // Hides the current page, pushes the page and shows it.
  void Show(WizardPage* page);
  // Walks back n pages, passing over pages skipped on back; an emptied stack shows nothing.
  void Back(int n);
  WizardPage* Current() const { return pages_.empty() ? nullptr : pages_.back(); }
  // Hides the current page and empties the stack.
  void Clear();
  const std::vector<WizardPage*>& Pages() const { return pages_; }

 private:
  void DropSkipped();

  std::vector<WizardPage*> pages_;
};

// What the wizard tells a page about its edit controls (found on the current page by a type query).
class ControlEventsHandler {
 public:
  virtual ~ControlEventsHandler() = default;
  virtual void OnPageShown() = 0;
  virtual void OnEditSetFocus(std::uint32_t control_id) = 0;
  virtual void OnEditKillFocus(std::uint32_t control_id) = 0;
  virtual void OnEditChange(std::uint32_t control_id) = 0;
  virtual void OnEditColor(std::uint32_t control_id, HDC dc) = 0;
};

}  // namespace HalbrinInstaller
