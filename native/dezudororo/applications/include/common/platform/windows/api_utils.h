// The executor of Windows calls that return data through a buffer the caller sizes: it owns the buffer, grows
// it to the size the call reports (plus one unit) while the call answers ERROR_INSUFFICIENT_BUFFER (122) or
// ERROR_MORE_DATA (234), judges the last result by its kind and turns a failure into the chain
// <the caller's error> / 0x15D0038 "A system error." / <the Windows status>.
//
// Arguments are passed in the function's own order; the markers stand for what the executor supplies:
// ResultBuffer (the buffer's first byte), InOutSize(size) (a pointer to one variable that is both capacity
// and answer), InputSize(size) (the capacity by value), OutputSize(size) (a pointer to the answer), NullArg
// (a null pointer). A size variable's initial value is the first capacity tried.
//
//   DWORD size = 260;
//   auto name = AppBackup::WinApi::ExecuteForMoreData<wchar_t,
//   AppBackup::WinApi::Detail::CallResultKindIndicator>(
//       AppBackup::WinApi::ErrorFactory{COMMON_ERROR_SITE, code, text}, &GetComputerNameExW,
//       ComputerNamePhysicalNetBIOS, AppBackup::WinApi::ResultBuffer, AppBackup::WinApi::InOutSize(size));
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "common/error.h"
#include "dezudororo/applications/include/common/buffer.h"
#include "dezudororo/applications/include/common/errors.h"

namespace AppBackup::WinApi {

// The outer error of a failed call: the site, the code and a catalogue text, fixed when it is made.
struct ErrorFactory {
  Common::ErrorLocation site;
  std::uint32_t code;
  const wchar_t* text;
  Common::Error operator()() const { return Common::MakeErrorWithMessage(site, code, text); }
};

// The argument markers.
struct ResultBufferArg {};
inline constexpr ResultBufferArg ResultBuffer{};
struct NullArgType {
  template <typename T>
  operator T*() const noexcept {
    return nullptr;
  }
};
inline constexpr NullArgType NullArg{};
struct InOutSizeArg {
  DWORD& variable;
};
struct InputSizeArg {
  DWORD& variable;
};
struct OutputSizeArg {
  DWORD& variable;
};
inline InOutSizeArg InOutSize(DWORD& variable) {
  return {variable};
}
inline InputSizeArg InputSize(DWORD& variable) {
  return {variable};
}
inline OutputSizeArg OutputSize(DWORD& variable) {
  return {variable};
}

// 0x15D0038 "A system error." at the site with the Windows status nested.
Common::Error MakeSystemError(const Common::ErrorLocation& site, std::int32_t status);
// The factory's error over 0x15D0038 with the status, thrown.
[[noreturn]] void ThrowSystemFailure(const Common::Error& outer, const Common::ErrorLocation& site,
                                     std::int32_t status);
// Inside a catch block: a Common::Error appended under the outer error, memory exhaustion as the outer error
// over the no-memory record, any other exception rethrown as it is.
[[noreturn]] void RethrowWithContext(Common::Error outer);

namespace Detail {

struct CallResultKindStatus {};
struct CallResultKindIndicator {};

struct LastErrorProvider {
  static DWORD Get() { return ::GetLastError(); }
};

// A nonzero indicator is success; a zero one fails only when the provider's last error is not 0.
template <typename Provider>
struct IndicatorCallResultHandler {
  static DWORD Status(BOOL indicator) { return indicator != 0 ? 0 : Provider::Get(); }
  template <typename Factory>
  static void Check(BOOL indicator, const Factory& factory) {
    if (indicator != 0) return;
    const DWORD last_error = Provider::Get();
    if (last_error != 0)
      ThrowSystemFailure(factory(), COMMON_ERROR_SITE, static_cast<std::int32_t>(last_error));
  }
};

}  // namespace Detail

// How a kind's return value gives the status of the retry test (Status) and how it is judged (Check, which
// throws). Other kinds specialise it beside their callers.
template <typename Kind>
struct CallResultHandler;

template <>
struct CallResultHandler<Detail::CallResultKindStatus> {
  static DWORD Status(DWORD status) { return status; }
  template <typename Factory>
  static void Check(DWORD status, const Factory& factory) {
    if (status != 0) ThrowSystemFailure(factory(), COMMON_ERROR_SITE, static_cast<std::int32_t>(status));
  }
};

template <>
struct CallResultHandler<Detail::CallResultKindIndicator>
    : Detail::IndicatorCallResultHandler<Detail::LastErrorProvider> {};

namespace Detail {

template <typename Kind>
struct CallResultHandlerForMoreData : CallResultHandler<Kind> {
  static bool NeedsMoreData(DWORD status) {
    return status == ERROR_INSUFFICIENT_BUFFER || status == ERROR_MORE_DATA;
  }
};

// Calls after which a call that still asks for more data is judged as it stands.
inline constexpr int kMaxCalls = 16;

template <int Reserved, typename Handler, typename CharT>
class Executor {
 public:
  // What a bound argument is passed as: resolved anew at each call.
  struct BoundResult {
    const Executor* self;
    template <typename T>
    operator T*() const noexcept {
      return static_cast<T*>(static_cast<void*>(self->Result ? self->Result->GetData() : nullptr));
    }
  };
  struct BoundValue {
    const DWORD* variable;
    operator DWORD() const noexcept { return *variable; }
  };

  BoundResult ConfigureArg(ResultBufferArg) {
    if (ResultBound) throw MakeExpressionTestError(COMMON_ERROR_SITE, "!Self.Result");
    ResultBound = true;
    if (Result) Raise(static_cast<DWORD>(Result->GetDataSize() / sizeof(CharT)));
    return {this};
  }
  DWORD* ConfigureArg(InOutSizeArg arg) {
    if (InputSize != nullptr || OutputSize != nullptr) {
      throw MakeExpressionTestError(COMMON_ERROR_SITE, "!Self.InputSize && !Self.OutputSize");
    }
    InputSize = OutputSize = &arg.variable;
    Raise(arg.variable);
    return &arg.variable;
  }
  BoundValue ConfigureArg(InputSizeArg arg) {
    if (InputSize != nullptr) throw MakeExpressionTestError(COMMON_ERROR_SITE, "!Self.InputSize");
    InputSize = &arg.variable;
    Raise(arg.variable);
    return {&arg.variable};
  }
  DWORD* ConfigureArg(OutputSizeArg arg) {
    if (OutputSize != nullptr) throw MakeExpressionTestError(COMMON_ERROR_SITE, "!Self.OutputSize");
    OutputSize = &arg.variable;
    return &arg.variable;
  }
  template <typename Arg>
  Arg ConfigureArg(Arg arg) {
    return arg;
  }

  // The call until it has the room it asks for; the last return value.
  template <typename Function, typename Bound>
  auto DoExecute(Function function, Bound& bound) {
    if (!ResultBound) throw MakeExpressionTestError(COMMON_ERROR_SITE, "Result");
    if (InputSize == nullptr) throw MakeExpressionTestError(COMMON_ERROR_SITE, "InputSize");
    if (OutputSize == nullptr) throw MakeExpressionTestError(COMMON_ERROR_SITE, "OutputSize");
    DWORD size = FirstSize;
    for (int calls = 1;; ++calls) {
      ReserveBuffer(size);
      *InputSize = size;
      auto result = std::apply(function, bound);
      size = *OutputSize + 1;
      if (!Handler::NeedsMoreData(Handler::Status(result)) || calls == kMaxCalls) return result;
    }
  }

  // The data the last call reported, taking the buffer.
  std::unique_ptr<Buffer> TakeResult() {
    if (!Result) return CreateEmptyBuffer();
    return CreateBufferRegion(PtrHolder<Buffer>(std::move(Result)),
                              static_cast<std::uint64_t>(*OutputSize) * sizeof(CharT));
  }

  std::unique_ptr<Buffer> Result;
  bool ResultBound = false;
  DWORD* InputSize = nullptr;
  DWORD* OutputSize = nullptr;
  DWORD FirstSize = 0;

 private:
  void Raise(DWORD size) {
    if (size > FirstSize) FirstSize = size;
  }
  void ReserveBuffer(DWORD size) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(size) * sizeof(CharT);
    if (Result ? Result->GetDataSize() >= bytes : bytes == 0) return;
    Result.reset();
    Result = CreateUninitializedBuffer(bytes);
  }
};

}  // namespace Detail

// Runs function with the arguments (markers replaced) until its data fits, judges the last result by Kind and
// returns exactly the data reported: the reported size in CharT units, or the empty buffer when no buffer was
// ever needed. A failure throws the factory's error over "A system error." with the status; an error while
// binding or calling (a marker bound twice, memory exhausted) is thrown under the factory's error.
template <typename CharT, typename Kind, typename Factory, typename Function, typename... Args>
std::unique_ptr<Buffer> ExecuteForMoreData(const Factory& factory, Function function, Args&&... args) {
  using Handler = Detail::CallResultHandlerForMoreData<Kind>;
  Detail::Executor<0, Handler, CharT> executor;
  using Bound = std::tuple<decltype(executor.ConfigureArg(std::forward<Args>(args)))...>;
  std::optional<decltype(executor.DoExecute(function, std::declval<Bound&>()))> result;
  try {
    Bound bound{executor.ConfigureArg(std::forward<Args>(args))...};
    result.emplace(executor.DoExecute(function, bound));
  } catch (...) {
    RethrowWithContext(factory());
  }
  Handler::Check(*result, factory);
  return executor.TakeResult();
}

// The bytes of a text call's buffer as a wide string of its length.
std::wstring BufferToWideString(const Buffer& buffer);

}  // namespace AppBackup::WinApi
