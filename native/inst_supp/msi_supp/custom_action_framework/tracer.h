// The custom-action framework's tracer: every command traces through a `Tracer`, and `MsiTracer` writes each
// entry to the installation's log as "[HH:MM:SS:mmm]: " + "(thread prefix) " + the open scopes' prefixes +
// the text. The thread prefix and the innermost open scope are kept per thread for all tracers, so worker
// threads of a command trace through the same tracer without disturbing each other.
//
//   void CheckServiceHealth::Execute() {
//     CustomActionFramework::ScopeTrace scope(tracer_, L"Services::CheckServiceHealth::Execute");
//     CustomActionFramework::ThreadMark mark(tracer_, service_name);  // "(service) " on this thread
//     CustomActionFramework::Trace(*tracer_, L"state ") << state << L", running " << running;
//   }
//
// Scopes and thread marks are opened and closed on one thread, in nested order.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "common/error.h"
#include "common/noncopyable.h"

namespace CustomActionFramework {

class ScopeTrace;

class Tracer : Common::NonCopyable {
 public:
  virtual ~Tracer() = default;
  // One entry: the stamp, this thread's prefix and scopes, then the text (line breaks stay in the one entry).
  virtual void Write(const std::wstring& text) = 0;
  virtual void SetThreadMark(const ScopeTrace* mark) = 0;
  virtual const ScopeTrace* GetThreadMark() = 0;
  // An empty text clears the prefix; any other sets it to "(" + text + ") ".
  virtual void SetThreadPrefix(const std::wstring& text) = 0;
};
using TracerPtr = std::shared_ptr<Tracer>;

// The per-thread decorations and the line layout; a subclass delivers finished lines.
class TracerImpl : public Tracer {
 public:
  void Write(const std::wstring& text) override;
  void SetThreadMark(const ScopeTrace* mark) override;
  const ScopeTrace* GetThreadMark() override;
  void SetThreadPrefix(const std::wstring& text) override;

  virtual void WriteLine(const std::wstring& line) = 0;
};

// Writes each line as one informational message of the installation the handle belongs to.
class MsiTracer final : public TracerImpl {
 public:
  explicit MsiTracer(MSIHANDLE install) : install_(install) {}
  void WriteLine(const std::wstring& line) override;

 private:
  MSIHANDLE install_;
};

// "[09:05:03:007]: ": hours (24-hour clock), minutes, seconds and milliseconds, zero-padded.
std::wstring FormatTraceStamp(unsigned hours, unsigned minutes, unsigned seconds, unsigned milliseconds);

// The prefix a scope of that name traces with: the text after the second-last "::" when the name holds a "::"
// that does not start it and another "::" before that one, else the whole name; then ": ".
std::wstring ScopePrefix(const std::wstring& name);

// Names the method its lines come from, for its lifetime; with print set it traces "started." and
// "completed.".
class ScopeTrace : Common::NonCopyable {
 public:
  ScopeTrace(TracerPtr tracer, const std::wstring& name, bool print = true);
  ~ScopeTrace();

  // The prefixes of this scope and the scopes open before it on the thread, outermost first.
  std::wstring ChainText() const;

 private:
  TracerPtr tracer_;
  std::wstring prefix_;
  const ScopeTrace* previous_;
  bool print_;
};

// The calling thread's prefix is "(" + text + ") " while the mark exists.
class ThreadMark : Common::NonCopyable {
 public:
  ThreadMark(TracerPtr tracer, const std::wstring& text);
  ~ThreadMark();

 private:
  TracerPtr tracer_;
};

// The text of one entry under construction; written to its tracer when the last line handle lets it go.
class TraceBuffer : Common::NonCopyable {
 public:
  explicit TraceBuffer(Tracer& tracer) : tracer_(tracer) {}
  ~TraceBuffer();

  std::wstring text;

 private:
  Tracer& tracer_;
};

// A shared handle to one entry under construction; pieces are appended with <<.
class TraceLine {
 public:
  explicit TraceLine(Tracer& tracer) : buffer_(std::make_shared<TraceBuffer>(tracer)) {}

  TraceLine& operator<<(const char* utf8);  // null appends nothing
  TraceLine& operator<<(const std::string& utf8);
  TraceLine& operator<<(const wchar_t* text);  // null appends nothing
  TraceLine& operator<<(const std::wstring& text);
  TraceLine& operator<<(bool value);  // "1" or "0"
  TraceLine& operator<<(const Common::Error& error);  // the chain text
  template <typename Integer>
    requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool> && !std::is_same_v<Integer, char> &&
             !std::is_same_v<Integer, wchar_t>)
  TraceLine& operator<<(Integer value) {
    if constexpr (std::is_signed_v<Integer>) {
      buffer_->text += std::to_wstring(static_cast<long long>(value));
    } else {
      buffer_->text += std::to_wstring(static_cast<unsigned long long>(value));
    }
    return *this;
  }

 private:
  std::shared_ptr<TraceBuffer> buffer_;
};

// Starts an entry on the tracer with its first piece; it is written at the end of the full expression unless
// a copy of the line lives on.
template <typename Piece>
TraceLine Trace(Tracer& tracer, const Piece& first) {
  TraceLine line(tracer);
  line << first;
  return line;
}

}  // namespace CustomActionFramework
