#include "ovmera/internal/comm/units_api.h"

#include <string>
#include <utility>

namespace ovmera::comm {

namespace {

using platform::Context;
using platform::Result;

class unitsAPIImpl final : public UnitsAPI {
 public:
  explicit unitsAPIImpl(std::shared_ptr<units::Manager> m) : m_(std::move(m)) {}

  Result<void> AttachUnmanagedUnit(const Context& ctx, const Location& location) override {
    return m_->AttachUnmanagedUnit(ctx, location.url);
  }
  Result<void> Disable(const Context& ctx, std::string_view name) override {
    return m_->Disable(ctx, std::string(name));
  }
  Result<void> Enable(const Context& ctx, std::string_view name) override {
    return m_->Enable(ctx, std::string(name));
  }
  void Event(const Context& ctx, std::string_view name) override { m_->Event(ctx, std::string(name)); }
  std::pair<Unit, bool> GetUnit(const Context& ctx, const dto::UnitKey& key) override {
    return m_->GetUnit(ctx, key);
  }
  std::vector<units::Unit> GetUnits(const Context& ctx) override { return m_->GetUnits(ctx); }
  Result<void> Kill(const Context& ctx, std::string_view name, bool async) override {
    return m_->Kill(ctx, std::string(name), async);
  }
  void OnRequestCallback(const Context& ctx, const dto::UnitKey& key) override {
    m_->OnRequestCallback(ctx, key);
  }
  Result<void> Reload(const Context& ctx) override { return m_->Reload(ctx); }
  Result<void> SetStandby(const Context& ctx, bool standby) override { return m_->SetStandby(ctx, standby); }
  Result<void> Start(const Context& ctx, std::string_view name, bool async) override {
    return m_->Start(ctx, std::string(name), async);
  }
  ovmera::State State(const Context& ctx) override { return m_->State(ctx); }
  Result<void> Stop(const Context& ctx, std::string_view name, bool async) override {
    return m_->Stop(ctx, std::string(name), async);
  }
  Result<void> UpdateUnit(const Context& ctx, std::string_view name, const Unit& unit) override {
    const std::string n(name);
    return m_->UpdateUnit(ctx, n, unit, n);
  }

 private:
  std::shared_ptr<units::Manager> m_;
};

}  // namespace

std::shared_ptr<UnitsAPI> NewUnitsAPI(std::shared_ptr<units::Manager> manager) {
  return std::make_shared<unitsAPIImpl>(std::move(manager));
}

}  // namespace ovmera::comm
