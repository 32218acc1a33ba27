#include "dezudororo/installer/applications/common/ui/pages_walker.h"

namespace HalbrinInstaller {

void PagesWalker::Show(WizardPage* page) {
  if (page == nullptr) return;
  if (!pages_.empty()) pages_.back()->Hide();
  pages_.push_back(page);
  page->Show();
}

void PagesWalker::DropSkipped() {
  while (!pages_.empty() && pages_.back()->IsSkippedOnBack()) pages_.pop_back();
}

void PagesWalker::Back(int n) {
  if (!pages_.empty()) pages_.back()->Hide();
  DropSkipped();
  for (int i = 0; i < n; ++i) {
    if (pages_.empty()) return;
    pages_.pop_back();
    DropSkipped();
  }
  if (!pages_.empty()) pages_.back()->Show();
}

void PagesWalker::Clear() {
  if (!pages_.empty()) pages_.back()->Hide();
  pages_.clear();
}

}  // namespace HalbrinInstaller
