// The running action's Cancel button and progress bar. The cancel control enables or disables the installer's
// Cancel button, the progress initializer adds ticks to the total the installer expects, and the progress
// reporter advances the bar by at most the ticks announced for it, the rest when it is released. A Cancel
// answer to a progress message ends the action as cancelled by the user (1602):
//
//   CustomActionFramework::CreateProgressInitializer()->AddExpectedTicks(3 * kFileTicks);
//   std::unique_ptr<CustomActionFramework::ProgressReporter> progress =
//       CustomActionFramework::CreateProgressReporter(3 * kFileTicks);
//   for (const File& file : files) { Copy(file); progress->Update(kFileTicks); }
//
// Each operation traces what it sent and the installer's answer under its own scope name.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <memory>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace CustomActionFramework {

class CancelControl : Common::NonCopyable {
 public:
  virtual ~CancelControl() = default;
  virtual void Enable(bool enable) = 0;
};

class ProgressInitializer : Common::NonCopyable {
 public:
  virtual ~ProgressInitializer() = default;
  virtual void AddExpectedTicks(std::int32_t ticks) = 0;
};

class ProgressReporter : Common::NonCopyable {
 public:
  virtual ~ProgressReporter() = default;
  virtual void InitializeTotal(std::int32_t ticks) = 0;
  virtual void Update(std::int32_t ticks) = 0;
  virtual std::int32_t GetTotal() = 0;
};

class MsiCancelControl final : public CancelControl {
 public:
  MsiCancelControl(MSIHANDLE install, TracerPtr tracer) : install_(install), tracer_(std::move(tracer)) {}
  void Enable(bool enable) override;

 private:
  MSIHANDLE install_;
  TracerPtr tracer_;
};

class MsiProgressInitializer final : public ProgressInitializer {
 public:
  MsiProgressInitializer(MSIHANDLE install, TracerPtr tracer) : install_(install), tracer_(std::move(tracer)) {}
  // A Cancel answer throws the user-cancelled error.
  void AddExpectedTicks(std::int32_t ticks) override;

 private:
  MSIHANDLE install_;
  TracerPtr tracer_;
};

class MsiProgressReporter final : public ProgressReporter {
 public:
  MsiProgressReporter(MSIHANDLE install, TracerPtr tracer, std::int32_t total)
      : install_(install), tracer_(std::move(tracer)), total_(total), remaining_(total) {}
  // Sends the remaining ticks. Never throws: a Cancel answer marks the action cancelled instead.
  ~MsiProgressReporter() override;

  void InitializeTotal(std::int32_t ticks) override;
  // Advances by the smaller of ticks and the remaining ones, nothing when that is 0 or less; a Cancel answer
  // throws the user-cancelled error.
  void Update(std::int32_t ticks) override;
  std::int32_t GetTotal() override { return total_; }

 private:
  // True when the installer answered Cancel.
  bool Advance(std::int32_t ticks);

  MSIHANDLE install_;
  TracerPtr tracer_;
  std::int32_t total_;
  std::int32_t remaining_;
};

// For the running action (its handle and tracer).
std::unique_ptr<CancelControl> CreateCancelControl();
std::unique_ptr<ProgressInitializer> CreateProgressInitializer();
std::unique_ptr<ProgressReporter> CreateProgressReporter(std::int32_t total);

}  // namespace CustomActionFramework
