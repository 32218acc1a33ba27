// Selecting, unselecting and disabling the components of a specification, with the cascades along their
// relations: a component needs what its selection.depends lists, extends what its selection.extends lists,
// and a supportive component lives only for what it extends or what depends on it. All state is kept in the
// records' own keys (selection.state "1"/"0", selection.disabled "1" with selection.disabled.reason).
//
//   std::shared_ptr<DezudororoInstaller::Selection> selection = DezudororoInstaller::CreateSelection(spec);
//   selection->Select(spec->Get(L"Pellandor"));            // selects agentCore too
//   auto selected = std::make_shared<DezudororoInstaller::SelectionFilter>(selection);
//   selected->RequireSelected(true);
//   for (const auto& component : spec->Select(selected)) Use(component);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/noncopyable.h"
#include "dezudororo/installer/domain/configuration/specification.h"

namespace DezudororoInstaller {

class Selection : Common::NonCopyable {
 public:
  virtual ~Selection() = default;
  // Nothing for a selected or disabled record; else selects it, its dependencies and its unselected
  // supportive extensions.
  virtual void Select(const Unit& unit) = 0;
  // Nothing for an unselected record; else unselects it, its selected dependents, its supportive dependencies
  // nothing selected needs any more, and its extensions left without a selected base or dependent.
  virtual void Unselect(const Unit& unit) = 0;
  // Nothing for a disabled record; else unselects it and disables it with reason, and disables what depends
  // on it (and the extensions without another enabled base) with a reason naming it.
  virtual void Disable(const Unit& unit, const std::wstring& reason) = 0;
  // Whether it has selection.state; a null record raises 0x00624E20.
  virtual bool IsSelectable(const Unit& unit) const = 0;
  // The queries below raise 0x00624E20 for a record that is not selectable.
  virtual bool IsSelected(const Unit& unit) const = 0;
  // When disabled and reason is given, reason receives selection.disabled.reason ("" without one).
  virtual bool IsDisabled(const Unit& unit, std::wstring* reason = nullptr) const = 0;
  virtual bool IsSupportive(const Unit& unit) const = 0;
  virtual bool IsNoLongerUsed(const Unit& unit) const = 0;
};

class SelectionImpl final : public Selection {
 public:
  explicit SelectionImpl(std::shared_ptr<Specification> specification);

  void Select(const Unit& unit) override;
  void Unselect(const Unit& unit) override;
  void Disable(const Unit& unit, const std::wstring& reason) override;
  bool IsSelectable(const Unit& unit) const override;
  bool IsSelected(const Unit& unit) const override;
  bool IsDisabled(const Unit& unit, std::wstring* reason = nullptr) const override;
  bool IsSupportive(const Unit& unit) const override;
  bool IsNoLongerUsed(const Unit& unit) const override;

 private:
  void Mark(const Unit& unit, const std::wstring& reason);

  std::shared_ptr<Specification> specification_;
};

std::shared_ptr<Selection> CreateSelection(std::shared_ptr<Specification> specification);

// Passes the selectable records that meet the conditions in use (none at first).
class SelectionFilter final : public UnitFilter {
 public:
  explicit SelectionFilter(std::shared_ptr<Selection> selection);

  void RequireSelected(bool selected) { selected_ = selected; }
  void RequireSupportive(bool supportive) { supportive_ = supportive; }
  void RequireNoLongerUsed(bool no_longer_used) { no_longer_used_ = no_longer_used; }
  bool Accept(const Unit& unit) const override;

 private:
  std::shared_ptr<Selection> selection_;
  std::optional<bool> selected_;
  std::optional<bool> supportive_;
  std::optional<bool> no_longer_used_;
};

}  // namespace DezudororoInstaller
