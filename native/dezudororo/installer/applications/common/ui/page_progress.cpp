#include "dezudororo/installer/applications/common/ui/page_progress.h"

#include "common/text_format.h"
#include "common/translate.h"
#include "dezudororo/installer/applications/common/ui/host_root.h"
#include "dezudororo/installer/applications/common/ui/infinite_progress.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

using WTLUtils::ScaleX;
using WTLUtils::ScaleY;

namespace {

constexpr int kBarWidth = 336;
constexpr DWORD kStep = 600;
constexpr unsigned kSimulatedSteps = 90;

bool WaitOnStop(Common::Event& stop, DWORD milliseconds) {
  return stop.Wait(milliseconds);
}

}  // namespace

namespace detail {
SimulationCalls g_simulation_calls = {&WaitOnStop};
}  // namespace detail

PageInfiniteProgress::PageInfiniteProgress(WTLWidgets::Object* parent, const std::wstring& text)
    : WizardPage(parent) {
  window_buttons_ = new WindowButtons(this);
  window_buttons_->SetEnabled(false);
  auto* column = new WTLWidgets::ObjectVerticalPacker(this);
  spinner_ = MakeWaitIndicator(column);
  const int side = (ScaleX(512) - spinner_->GetAnimation()->GetFixedWidth()) / 2;
  column->SetInsets(side, side, ScaleY(208), ScaleY(16));
  spinner_->Show();
  column->Show();
  WTLWidgets::Label* label = MakeTextLabel(this, text);
  label->SetTextAlignment(1);
  label->Show();
}

bool PageInfiniteProgress::IsSkippedOnBack() const {
  return true;
}

PageProgress::PageProgress(WTLWidgets::Object* parent)
    : WizardPage(parent), alive_(std::make_shared<PageProgress*>(this)) {
  SetStretch(WTLWidgets::StretchHorizontal);
  window_buttons_ = new WindowButtons(this);
  AddSpacer(0, ScaleY(224), WTLWidgets::StretchNone);
  bar_ = new WTLWidgets::ObjectHorizontalPacker(this);
  bar_->SetInsets(ScaleX((512 - kBarWidth) / 2), 0, 0, 0);
  filled_ = MakeBox(bar_, 0, ScaleY(4), kProgressFilled);
  filled_->SetFixedSize(0, ScaleY(4));
  filled_->Show();
  empty_ = MakeBox(bar_, ScaleX(kBarWidth), ScaleY(4), kProgressEmpty);
  empty_->SetFixedSize(ScaleX(kBarWidth), ScaleY(4));
  empty_->Show();
  bar_->Show();
  AddSpacer(0, ScaleY(16), WTLWidgets::StretchNone);

  status_ = new WTLWidgets::Label(this, L" ");
  status_->SetFontFamily(Styles().regular_font);
  status_->SetFontSize(11);
  status_->SetTextColor(kBodyText);
  status_->SetTextAlignment(1);
  status_->UpdateFont();
  status_->Show();

  auto* notice_box = new WTLWidgets::ObjectVerticalPacker(this);
  notice_box->SetHeight(ScaleY(136));
  notice_box->SetFixedHeight(ScaleY(136));
  notice_box->SetInsets(ScaleX(48), ScaleX(48), ScaleY(24), ScaleY(24));
  notice_ = new WTLWidgets::Label(notice_box, Common::TranslateText(Ruskel::Msg::ThirdPartyNotice));
  notice_->SetFontFamily(Styles().regular_font);
  notice_->SetFontSize(9);
  notice_->SetTextColor(kBodyText);
  notice_->SetTextAlignment(1);
  notice_->UpdateFont();
  notice_box->Show();

  cancel_ = MakeLinkButton(this, Common::TranslateText(Ruskel::Msg::CancelLink), kCancelLinkCommand);
}

PageProgress::~PageProgress() {
  StopSimulation();
  alive_.reset();
}

bool PageProgress::IsSkippedOnBack() const {
  return true;
}

void PageProgress::OnStage(int stage, const std::wstring& title, int traits) {
  StopSimulation();
  {
    std::lock_guard<std::mutex> guard(stage_lock_);
    stage_ = stage;
    title_ = title;
    traits_ = traits;
  }
  if ((traits & kSimulatedTraits) != 0) StartSimulation();
}

void PageProgress::OnProgress(unsigned percent, const std::wstring&) {
  if (filled_ == nullptr || empty_ == nullptr) return;
  const unsigned shown = percent == 100 ? 100 : percent % 100;
  std::wstring status;
  {
    std::lock_guard<std::mutex> guard(stage_lock_);
    status = (traits_ & kSimulatedTraits) != 0
                 ? title_
                 : Common::Format(Common::WideString(Common::TranslateText(Ruskel::Msg::ProgressPattern)),
                                  {title_, std::to_wstring(shown)});
  }
  std::weak_ptr<PageProgress*> alive = alive_;
  WTLWidgets::RunOnWidgetThread(this, [alive, shown, status] {
    if (const auto page = alive.lock()) (*page)->Apply(shown, status);
  });
}

void PageProgress::Apply(unsigned shown, const std::wstring& status) {
  const int width = ScaleX(kBarWidth);
  const int filled = static_cast<int>(shown) * width / 100;
  filled_->SetWidth(filled);
  filled_->SetFixedWidth(filled);
  const int empty = static_cast<int>(100 - shown) * width / 100;
  empty_->SetWidth(empty);
  empty_->SetFixedWidth(empty);
  bar_->InvalidateLayout();
  bar_->Arrange();
  status_->SetText(status);
  Invalidate();
}

void PageProgress::SetCancellable(bool cancellable) {
  std::weak_ptr<PageProgress*> alive = alive_;
  WTLWidgets::RunOnWidgetThread(this, [alive, cancellable] {
    if (const auto page = alive.lock()) {
      (*page)->window_buttons_->SetEnabled(cancellable);
      (*page)->cancel_->SetVisible(cancellable);
    }
  });
}

void PageProgress::StartSimulation() {
  stop_.Reset();
  auto thread =
      std::make_unique<Common::JoiningThread>(std::make_unique<Common::Thread>(&SimulationLoop, this));
  simulation_ = std::move(thread);
  std::lock_guard<std::mutex> guard(stage_lock_);
  if (stage_ == kThirdPartyStage) cancel_->SetVisible(false);
}

void PageProgress::StopSimulation() {
  stop_.Set();
  simulation_.reset();
  notice_->SetVisible(false);
  cancel_->SetVisible(true);
}

DWORD PageProgress::SimulationLoop(void* argument) {
  auto* page = static_cast<PageProgress*>(argument);
  try {
    for (unsigned i = 0; i < kSimulatedSteps; ++i) {
      page->OnProgress(i, L"");
      if (detail::g_simulation_calls.wait(page->stop_, kStep)) {
        page->OnProgress(100, L"");
        return 0;
      }
    }
    bool third_party = false;
    {
      std::lock_guard<std::mutex> guard(page->stage_lock_);
      third_party = page->stage_ == kThirdPartyStage;
    }
    if (third_party) page->notice_->SetVisible(true);
    while (!detail::g_simulation_calls.wait(page->stop_, kStep)) {
    }
    page->OnProgress(100, L"");
  } catch (...) {
  }
  return 0;
}

}  // namespace HalbrinInstaller
