// The runs a handler goes through inside the wrapper, and the preparation phase's two initialisers.
#pragma once

#include "dezudororo/applications/include/install/custom_dll_core/property.h"

namespace AppBackupInstall {
namespace Detail {

class Thunk {
 public:
  virtual void Run() = 0;
  virtual ~Thunk() = default;
};

class HandlerThunk final : public Thunk {
 public:
  HandlerThunk(MsiUserAbstractHandler& handler, Core::Optional<bool> condition)
      : handler_(handler), condition_(condition) {}
  void Run() override;

 private:
  MsiUserAbstractHandler& handler_;
  Core::Optional<bool> condition_;
};

class PrepnHandlerThunk final : public Thunk {
 public:
  explicit PrepnHandlerThunk(HandlerThunk& inner) : inner_(inner) {}
  void Run() override;

 private:
  HandlerThunk& inner_;
};

}  // namespace Detail

// The installation's Property table into its snapshot branch; failures 0x00624E23.
void InitMsiPropertyData();
// The key-file path and will-be-installed flag of the component; nothing without a custom-property store.
void InitSpecialProperties();

}  // namespace AppBackupInstall
