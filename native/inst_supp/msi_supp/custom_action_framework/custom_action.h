// The runner of every framework custom action. An export hands its installer handle, its own name and its
// command factory to ExecuteCustomAction, which publishes them with a new installer-log tracer as the action
// context, builds and runs the command and turns the outcome into 0, 1602 (the user cancelled: error
// 0x450007 at the head of the chain) or 1603 (any other failure):
//
//   std::unique_ptr<CustomActionFramework::Command> MakeStartServices() {
//     return std::make_unique<StartServices>(CustomActionFramework::GetTracer());
//   }
//   CUSTOM_ACTION_FRAMEWORK_EXPORT(StartServices, MakeStartServices)
//
// The log gets "execution started", the command's own lines, then "completed successfully", "user terminated
// prematurely" or "an error has been thrown:" with the error chain, each behind "<export name>: ". The
// installer runs one action of a process at a time, so the context is not guarded.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace CustomActionFramework {

inline constexpr std::uint32_t kInternalErrorCode = 0x450001;
inline constexpr std::uint32_t kGetPropertyErrorCode = 0x450005;
inline constexpr std::uint32_t kSetPropertyErrorCode = 0x450006;
inline constexpr std::uint32_t kUserCancelledErrorCode = 0x450007;

// An error of the framework with its catalogue text; the argument takes the place of "{0}" (a property name).
Common::Error MakeFrameworkError(const Common::ErrorLocation& location, std::uint32_t code,
                                 const std::wstring& argument = {});

// The work of one custom action; failures are thrown as Common::Error.
class Command : Common::NonCopyable {
 public:
  virtual ~Command() = default;
  virtual void Execute() = 0;
};

// Makes the action's command, or none.
using CommandFactory = std::unique_ptr<Command> (*)();

class ErrorHandler : Common::NonCopyable {
 public:
  virtual ~ErrorHandler() = default;
  virtual void Handle(const Common::Error& error) = 0;
};

class NullErrorHandler final : public ErrorHandler {
 public:
  void Handle(const Common::Error&) override {}
};

// The running action's context, written by the runner at the start of each run and kept until the next.
class ContextForWriting : Common::NonCopyable {
 public:
  virtual ~ContextForWriting() = default;
  virtual void SetHandle(MSIHANDLE install) = 0;
  virtual void SetActionName(const std::string& name) = 0;
  // Drops the reference held before.
  virtual void SetTracer(TracerPtr tracer) = 0;
};

class ContextForReading : Common::NonCopyable {
 public:
  virtual ~ContextForReading() = default;
  virtual MSIHANDLE GetHandle() = 0;
  virtual std::string GetActionName() = 0;
  virtual TracerPtr GetTracer() = 0;
};

std::unique_ptr<ContextForWriting> CreateContextForWriting();
std::unique_ptr<ContextForReading> CreateContextForReading();
// The running action's tracer.
TracerPtr GetTracer();

// Runs one action (name in UTF-8) and gives its installer result: 0, 1602 or 1603. Nothing is thrown.
UINT ExecuteCustomAction(MSIHANDLE install, const std::string& name, CommandFactory factory) noexcept;

}  // namespace CustomActionFramework

// Defines the framework export `name` (listed in the library's .def file) over its command factory.
#define CUSTOM_ACTION_FRAMEWORK_EXPORT(name, factory)                                \
  extern "C" UINT __stdcall name(MSIHANDLE install) {                                \
    return ::CustomActionFramework::ExecuteCustomAction(install, #name, (factory)); \
  }
