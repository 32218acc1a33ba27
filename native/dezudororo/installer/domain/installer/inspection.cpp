#include "dezudororo/installer/domain/installer/inspection.h"

namespace DezudororoInstaller {
namespace {

// Passes every message on and notes whether an error was among them.
class ErrorTriggerProxyConsumer final : public MessageConsumer {
 public:
  explicit ErrorTriggerProxyConsumer(MessageConsumer& target) : target_(target) {}
  void Consume(const Message& message) override {
    if (message.kind == kMessageError) error_seen_ = true;
    target_.Consume(message);
  }
  bool error_seen() const { return error_seen_; }

 private:
  MessageConsumer& target_;
  bool error_seen_ = false;
};

const std::shared_ptr<Condition>& AlwaysTrue() {
  static const std::shared_ptr<Condition> condition = std::make_shared<StaticCondition>(true);
  return condition;
}

}  // namespace

void InspectionOperation::Add(std::shared_ptr<Condition> condition, std::shared_ptr<Inspector> inspector) {
  entries_.emplace_back(std::move(condition), std::move(inspector));
}

void InspectionOperation::Add(std::shared_ptr<Inspector> inspector) {
  Add(AlwaysTrue(), std::move(inspector));
}

void InspectionOperation::Run(MessageConsumer& consumer) {
  ErrorTriggerProxyConsumer proxy(consumer);
  for (const auto& [condition, inspector] : entries_) {
    if (!condition->IsTrue()) continue;
    inspector->Examine(proxy);
    if (stop_at_first_error_ && proxy.error_seen()) return;
  }
}

bool CompareWindowsVersion(const WindowsVersion& version, BYTE comparison) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  DWORD mask = 0;
  ULONGLONG conditions = 0;
  const auto add = [&](std::int32_t value, DWORD field, auto& target) {
    if (value == -1) return;
    target = static_cast<std::remove_reference_t<decltype(target)>>(value);
    mask |= field;
    conditions = VerSetConditionMask(conditions, field, comparison);
  };
  add(version.major, VER_MAJORVERSION, info.dwMajorVersion);
  add(version.minor, VER_MINORVERSION, info.dwMinorVersion);
  add(version.service_pack_major, VER_SERVICEPACKMAJOR, info.wServicePackMajor);
  add(version.service_pack_minor, VER_SERVICEPACKMINOR, info.wServicePackMinor);
  return VerifyVersionInfoW(&info, mask, conditions) != FALSE;
}

}  // namespace DezudororoInstaller
