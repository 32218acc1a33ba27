// Test helpers: every error that reaches the process trace hook, with its level, while the capture lives; the
// codes and fields of an error chain.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/error.h"

namespace app_backup_test {

using Traced = std::pair<int, std::uint32_t>;  // level (negated when a channel was named), code

class TraceCapture final : public Common::TraceSink {
 public:
  TraceCapture() { Common::SetTraceSink(this); }
  ~TraceCapture() override { Common::SetTraceSink(nullptr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  void Message(void*, int, std::uint32_t, std::uint32_t, const Common::WideChar*) override {}
  void Failure(void* channel, int level, const Common::Error& error) override {
    errors.emplace_back(channel == nullptr ? level : -level, Common::Error::GetCode(error));
  }

  std::vector<Traced> errors;
};

inline Common::Error Fail(std::uint32_t code) {
  return Common::MakeError(COMMON_ERROR_SITE, code);
}

inline const char* TextField(const Common::Error& error, const char* name) {
  return error.Record()->kind->GetTextField(error.Record(), name);
}

inline std::uint64_t NumberField(const Common::Error& error, const char* name) {
  return error.Record()->kind->GetNumberField(error.Record(), name);
}

// The code of each record, outermost first.
inline std::vector<std::uint32_t> ChainCodes(const Common::Error& error) {
  std::vector<std::uint32_t> codes;
  for (Common::Error at = error; at; at = Common::Error::GetInner(at))
    codes.push_back(Common::Error::GetCode(at));
  return codes;
}

}  // namespace app_backup_test
