#include "dezudororo/installer/domain/configuration/selection.h"

#include <utility>
#include <vector>

#include "common/text_format.h"
#include "common/translate.h"
#include "dezudororo/installer/include/installer/common.h"
#include "ruskel/message_keys.h"

namespace DezudororoInstaller {
namespace {

constexpr char kId[] = "id";
constexpr char kState[] = "selection.state";
constexpr char kSupportive[] = "selection.supportive";
constexpr char kDepends[] = "selection.depends";
constexpr char kExtends[] = "selection.extends";
constexpr char kDisabled[] = "selection.disabled";
constexpr char kDisabledReason[] = "selection.disabled.reason";
constexpr char kNoLongerUsed[] = "selection.noLongerUsed";
constexpr char kDisplayName[] = "displayName";

bool HasValue(const Unit& unit, const char* key, const wchar_t* value) {
  return unit->HasProperty(key) && unit->GetProperty(key) == value;
}

// The ids of the record's list key, none without the key.
std::vector<std::wstring> ListOf(const Unit& unit, const char* key) {
  return unit->HasProperty(key) ? SplitList(unit->GetProperty(key)) : std::vector<std::wstring>();
}

// A filter for the records whose list key holds unit's id; the caller adds its conditions.
std::shared_ptr<PropertyFilter> Listing(const char* key, const Unit& unit) {
  auto filter = std::make_shared<PropertyFilter>();
  filter->RequireListItem(key, unit->GetProperty(kId));
  return filter;
}

// Whether one of the extension's bases exists and passes test.
template <typename Test>
bool AnyBase(const Specification& specification, const Unit& extension, Test test) {
  for (const std::wstring& id : ListOf(extension, kExtends)) {
    const Unit base = specification.Find(id);
    if (base != nullptr && test(base)) return true;
  }
  return false;
}

}  // namespace

SelectionImpl::SelectionImpl(std::shared_ptr<Specification> specification)
    : specification_(std::move(specification)) {}

void SelectionImpl::Select(const Unit& unit) {
  if (IsSelected(unit) || IsDisabled(unit)) return;
  unit->SetProperty(kState, L"1");
  for (const std::wstring& id : ListOf(unit, kDepends)) {
    if (Unit dependency = specification_->Find(id)) Select(dependency);
  }
  auto extensions = Listing(kExtends, unit);
  extensions->RequireProperty(kSupportive);
  extensions->RequireValue(kState, L"0");
  for (const Unit& extension : specification_->Select(extensions)) Select(extension);
}

void SelectionImpl::Unselect(const Unit& unit) {
  if (!IsSelected(unit)) return;
  unit->SetProperty(kState, L"0");
  // Whether a selected record still depends on it.
  const auto needed = [this](const Unit& record) {
    auto dependents = Listing(kDepends, record);
    dependents->RequireValue(kState, L"1");
    return specification_->Any(dependents);
  };

  auto dependents = Listing(kDepends, unit);
  dependents->RequireValue(kState, L"1");
  for (const Unit& dependent : specification_->Select(dependents)) Unselect(dependent);

  for (const std::wstring& id : ListOf(unit, kDepends)) {
    const Unit dependency = specification_->Find(id);
    if (dependency != nullptr && IsSelected(dependency) && IsSupportive(dependency) && !needed(dependency)) {
      Unselect(dependency);
    }
  }

  auto extensions = Listing(kExtends, unit);
  extensions->RequireValue(kState, L"1");
  for (const Unit& extension : specification_->Select(extensions)) {
    const bool based =
        AnyBase(*specification_, extension, [this](const Unit& base) { return IsSelected(base); });
    if (!based && !needed(extension)) Unselect(extension);
  }
}

void SelectionImpl::Disable(const Unit& unit, const std::wstring& reason) {
  if (IsDisabled(unit)) return;
  Unselect(unit);
  Mark(unit, reason);
}

void SelectionImpl::Mark(const Unit& unit, const std::wstring& reason) {
  unit->SetProperty(kDisabled, L"1");
  unit->SetProperty(kDisabledReason, reason);
  // Made when a record is to be marked: a record without a display name fails only then.
  std::wstring dependent_reason;
  const auto reason_for_others = [&]() -> const std::wstring& {
    if (dependent_reason.empty()) {
      dependent_reason =
          Common::Format(std::wstring(Common::TranslateText(Ruskel::Msg::DependentComponentFailed)),
                         {unit->GetProperty(kDisplayName)});
    }
    return dependent_reason;
  };

  auto dependents = Listing(kDepends, unit);
  dependents->ExcludeValue(kDisabled, L"1");
  for (const Unit& dependent : specification_->Select(dependents)) Mark(dependent, reason_for_others());

  auto extensions = Listing(kExtends, unit);
  extensions->ExcludeValue(kDisabled, L"1");
  for (const Unit& extension : specification_->Select(extensions)) {
    if (!AnyBase(*specification_, extension,
                 [](const Unit& base) { return !HasValue(base, kDisabled, L"1"); })) {
      Mark(extension, reason_for_others());
    }
  }
}

bool SelectionImpl::IsSelectable(const Unit& unit) const {
  if (unit == nullptr) throw MakeInternalError(COMMON_ERROR_SITE);
  return unit->HasProperty(kState);
}

bool SelectionImpl::IsSelected(const Unit& unit) const {
  if (!IsSelectable(unit)) throw MakeInternalError(COMMON_ERROR_SITE);
  return unit->GetProperty(kState) == L"1";
}

bool SelectionImpl::IsDisabled(const Unit& unit, std::wstring* reason) const {
  if (!IsSelectable(unit)) throw MakeInternalError(COMMON_ERROR_SITE);
  if (!HasValue(unit, kDisabled, L"1")) return false;
  if (reason != nullptr) {
    *reason = unit->HasProperty(kDisabledReason) ? unit->GetProperty(kDisabledReason) : std::wstring();
  }
  return true;
}

bool SelectionImpl::IsSupportive(const Unit& unit) const {
  if (!IsSelectable(unit)) throw MakeInternalError(COMMON_ERROR_SITE);
  return unit->HasProperty(kSupportive);
}

bool SelectionImpl::IsNoLongerUsed(const Unit& unit) const {
  if (!IsSelectable(unit)) throw MakeInternalError(COMMON_ERROR_SITE);
  return unit->HasProperty(kNoLongerUsed);
}

std::shared_ptr<Selection> CreateSelection(std::shared_ptr<Specification> specification) {
  return std::make_shared<SelectionImpl>(std::move(specification));
}

SelectionFilter::SelectionFilter(std::shared_ptr<Selection> selection) : selection_(std::move(selection)) {}

bool SelectionFilter::Accept(const Unit& unit) const {
  if (!selection_->IsSelectable(unit)) return false;
  if (selected_ && selection_->IsSelected(unit) != *selected_) return false;
  if (supportive_ && selection_->IsSupportive(unit) != *supportive_) return false;
  if (no_longer_used_ && selection_->IsNoLongerUsed(unit) != *no_longer_used_) return false;
  return true;
}

}  // namespace DezudororoInstaller
