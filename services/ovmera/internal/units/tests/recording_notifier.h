// A notifier that keeps its calls: "added morlent", "online http://...", "offline morlent", "deleted
// morlent", with " [external]" after an external unit's name; Added and Deleted can be made to fail.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ovmera/internal/units/control.h"

namespace ovmera::units::testing {

class recordingNotifier final : public Notifier {
 public:
  platform::Result<void> Added(const dto::Unit& unit) override {
    return record("added " + name(unit.UnitKey), refuseAdded_);
  }
  platform::Result<void> Deleted(const dto::UnitKey& key) override {
    return record("deleted " + name(key), refuseDeleted_);
  }
  platform::Result<void> Online(const dto::UnitKey&, const std::string& location) override {
    return record("online " + location, false);
  }
  platform::Result<void> Offline(const dto::UnitKey& key) override {
    return record("offline " + name(key), false);
  }

  // Added or Deleted fail from now on.
  void refuse(bool added, bool deleted) {
    std::lock_guard lock(mu_);
    refuseAdded_ = added;
    refuseDeleted_ = deleted;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  int count(const std::string& prefix) {
    int n = 0;
    for (const auto& e : events()) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  static std::string name(const dto::UnitKey& key) { return key.Name + (key.External ? " [external]" : ""); }
  platform::Result<void> record(std::string event, bool refused) {
    std::lock_guard lock(mu_);
    events_.push_back(event);
    if (refused) return platform::Fail(platform::Error::New("notifier refused: " + event));
    return {};
  }
  std::mutex mu_;
  std::vector<std::string> events_;
  bool refuseAdded_ = false;
  bool refuseDeleted_ = false;
};

}  // namespace ovmera::units::testing
