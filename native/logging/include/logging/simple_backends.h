// The four small back ends: null (swallows records), debugger (one debugger output string per line piece),
// console (standard output, or standard error from warnings on, coloured by level, with ANSI colour sequences
// turned into console colours) and custom (a caller's tracer table). None declares properties.
#pragma once

#include <windows.h>

#include <cstdio>

#include "logging/backend.h"

namespace Logging {

class NullBackend final : public BaseBackend<NullConfig> {
 public:
  void Write(LogRecord&) override {}
  void RegisterProperties() override { descriptors_.clear(); }
  std::uint32_t Open(const char* channel) override;
};

class DebuggerBackend final : public BaseBackend<DebuggerConfig> {
 public:
  void Write(LogRecord& record) override;
  void RegisterProperties() override { descriptors_.clear(); }
};

class ConsoleBackend final : public BaseBackend<ConsoleConfig, kKeepColours | kSerialise> {
 public:
  void Write(LogRecord& record) override;
  void RegisterProperties() override { descriptors_.clear(); }
};

class CustomBackend final : public BaseBackend<CustomConfig> {
 public:
  void Write(LogRecord& record) override;
  void RegisterProperties() override { descriptors_.clear(); }
  std::uint32_t Open(const char* channel) override;
};

// The colours of one console write: the console's attributes when it was made, and the current ones. Without
// a console (the stream redirected) it changes nothing.
class ConsoleColourState {
 public:
  static ConsoleColourState Make(bool standard_error);
  // An ANSI colour sequence (null: the reset "\033[0m"); a sequence outside the supported numbers is ignored.
  void Apply(const char* sequence);
  void Apply(const char* begin, const char* end);
  void Restore() { Apply(nullptr); }
  bool HasConsole() const { return console_ != nullptr; }
  WORD Current() const { return current_; }

 private:
  HANDLE console_ = nullptr;
  WORD saved_ = 0;
  WORD current_ = 0;
};

// The level's highlight colour of the console back end.
const char* LevelColour(std::int32_t level);

}  // namespace Logging
