/*
 * Drives ExecuteForMoreData with fake Win32-style calls and checks how it grows the buffer,
 * reports the data size and builds its error chains. A global script tells the fakes what to
 * answer and collects the capacities they were offered, so a test resets it, runs a call through
 * the template and then compares both the result and the capacities. Two ways to report failure
 * are covered, a returned status and a BOOL backed by the last error. Further tests bind the
 * buffer and size markers wrongly, or answer with sizes that cannot be met, and check the error
 * that comes out.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "dezudororo/applications/common/tests/trace_capture.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/platform/windows/api_utils.h"
#include "testing/thrown.h"

namespace AppBackup::WinApi {
namespace {

using app_backup_test::ChainCodes;
using app_backup_test::TextField;
using Detail::CallResultKindIndicator;
using Detail::CallResultKindStatus;
using native_testing::Thrown;

constexpr std::uint32_t kOuterCode = 0x15D0028;

// What the fake calls answer and the capacities they were given.
struct Script {
  std::wstring text;
  DWORD status = 0;  // a failure to answer, 0 for none
  DWORD more_data = ERROR_MORE_DATA;
  bool always_more = false;  // asks for one unit more than it got, whatever it gets
  std::vector<DWORD> capacities;
};
// The fakes are plain functions and carry no state of their own, so the script is global. Assign a
// fresh Script before each case, or the capacities of the previous one stay in the list.
Script g_script;

// A text call with one in/out size in characters, as the enumerations answer.
DWORD WINAPI StatusText(int tag, LPWSTR buffer, LPDWORD size) {
  // The tag is an ordinary argument; seeing 7 here shows that plain values reach the call
  // unchanged beside the markers.
  EXPECT_EQ(tag, 7);
  // Recorded before any return, so refused calls are counted as well as the one that succeeds.
  g_script.capacities.push_back(*size);
  if (g_script.status != 0) return g_script.status;
  // The capacity must exceed the text length because the terminator needs a place too: 255
  // characters are refused at capacity 255 and accepted at 256.
  if (g_script.always_more || buffer == nullptr || *size <= g_script.text.size()) {
    *size = g_script.always_more ? *size + 1 : static_cast<DWORD>(g_script.text.size());
    return g_script.more_data;
  }
  // wstring::copy writes no terminator, so it is added separately below.
  g_script.text.copy(buffer, g_script.text.size());
  buffer[g_script.text.size()] = L'\0';
  *size = static_cast<DWORD>(g_script.text.size());
  return ERROR_SUCCESS;
}

// The same answered by an indicator and the last error.
BOOL WINAPI IndicatorText(int tag, LPWSTR buffer, LPDWORD size) {
  const DWORD status = StatusText(tag, buffer, size);
  if (status == ERROR_SUCCESS) return TRUE;
  // The last error has to be set before FALSE is returned, since the indicator itself says nothing
  // about the reason.
  SetLastError(status);
  return FALSE;
}

// A control call: capacity by value, the bytes returned through a pointer.
DWORD WINAPI ByteControl(LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned) {
  EXPECT_EQ(in, nullptr);
  EXPECT_EQ(in_size, 0u);
  g_script.capacities.push_back(out_size);
  // Sizes are bytes here and no terminator is counted, so a capacity equal to the needed size is
  // enough, unlike in StatusText.
  const DWORD needed = static_cast<DWORD>(g_script.text.size() * sizeof(wchar_t));
  *returned = needed;
  if (out_size < needed) return ERROR_MORE_DATA;
  std::memcpy(out, g_script.text.data(), needed);
  return ERROR_SUCCESS;
}

// Supplies the outermost error of the chains below; kOuterCode at the front shows that the inner
// failure was wrapped by it.
const ErrorFactory kFactory{{}, kOuterCode, L"Failed to retrieve the machine name."};

// Runs StatusText through the template with the given first capacity. The final size is dropped
// with the local variable, so this suits the tests that look at the text or the error alone.
std::wstring ReadText(DWORD first_size) {
  DWORD size = first_size;
  auto data = ExecuteForMoreData<wchar_t, CallResultKindStatus>(kFactory, &StatusText, 7, ResultBuffer,
                                                                InOutSize(size));
  return BufferToWideString(*data);
}

// A refused call reports the characters without the terminator, and the next capacity is that
// number plus one. For 300 characters the calls see 255 and then 301; for 254 the first call
// already succeeds. Both ERROR_MORE_DATA and ERROR_INSUFFICIENT_BUFFER must lead to a retry.
TEST(WinApiExecutor, GrowsTheBufferToTheReportedSizePlusOne) {
  struct Case {
    std::size_t length;
    DWORD more_data;
    std::vector<DWORD> capacities;
  };
  for (const Case& c : {Case{254, ERROR_MORE_DATA, {255}}, Case{255, ERROR_MORE_DATA, {255, 256}},
                        Case{255, ERROR_INSUFFICIENT_BUFFER, {255, 256}},
                        Case{300, ERROR_MORE_DATA, {255, 301}}, Case{0, ERROR_MORE_DATA, {255}}}) {
    g_script = Script{};
    g_script.more_data = c.more_data;
    // The letters cycle through the alphabet, so a shifted or cut copy would differ from the
    // expected text.
    for (std::size_t i = 0; i < c.length; ++i) g_script.text.push_back(static_cast<wchar_t>(L'a' + i % 26));
    DWORD size = 255;
    auto data = ExecuteForMoreData<wchar_t, CallResultKindStatus>(kFactory, &StatusText, 7, ResultBuffer,
                                                                  InOutSize(size));
    // Exactly the characters reported, no terminator, not the capacity allocated.
    EXPECT_EQ(data->GetDataSize(), c.length * sizeof(wchar_t)) << c.length;
    EXPECT_EQ(BufferToWideString(*data), g_script.text) << c.length;
    EXPECT_EQ(g_script.capacities, c.capacities) << c.length;
    // The caller's own variable ends up with the reported length, 300 in the longest case, and not
    // with the capacity of 301 that was offered.
    EXPECT_EQ(size, c.length);
  }
}

// The capacity goes in by value and the needed size comes back through another variable. The first
// call gets 255 and reports 300, the second gets 301, so the plus one applies to byte buffers too,
// and the data size is still 300.
TEST(WinApiExecutor, SeparateSizesForByteCalls) {
  g_script = Script{};
  g_script.text.assign(150, L'x');  // 300 bytes
  DWORD capacity = 255;
  DWORD returned = 0;
  auto data = ExecuteForMoreData<unsigned char, CallResultKindStatus>(
      kFactory, &ByteControl, NullArg, DWORD{0}, ResultBuffer, InputSize(capacity), OutputSize(returned));
  EXPECT_EQ(g_script.capacities, (std::vector<DWORD>{255, 301}));
  ASSERT_EQ(data->GetDataSize(), 300u);
  EXPECT_EQ(std::memcmp(data->GetData(), g_script.text.data(), 300), 0);
}

TEST(WinApiExecutor, FailureChainAndTheIndicatorKind) {
  g_script = Script{};
  g_script.status = ERROR_ACCESS_DENIED;
  const Common::Error failed = Thrown([] { ReadText(255); });
  EXPECT_EQ(ChainCodes(failed),
            (std::vector<std::uint32_t>{kOuterCode, kSystemCallFailedCode, Common::kSystemErrorCode}));
  EXPECT_EQ(Common::Error::ToString(Common::Error::GetInner(failed)), L"A system error.");
  // The scripted Win32 status must survive at the bottom of the chain as an HRESULT:
  // ERROR_ACCESS_DENIED is 5, hence 0x80070005.
  EXPECT_EQ(native_testing::WindowsErrorOf(failed), 0x80070005u);

  // A zero indicator with last error 0 is no failure; with a last error it is.
  g_script = Script{};
  g_script.text = L"host";
  DWORD size = 260;
  auto data = ExecuteForMoreData<wchar_t, CallResultKindIndicator>(kFactory, &IndicatorText, 7, ResultBuffer,
                                                                   InOutSize(size));
  EXPECT_EQ(BufferToWideString(*data), L"host");
  const auto zero_indicator = [](int, LPWSTR, LPDWORD out) -> BOOL {
    *out = 2;
    // Clearing the last error is what makes this FALSE count as success; a value left by an
    // earlier call would turn it into a failure.
    SetLastError(0);
    return FALSE;
  };
  size = 260;
  BOOL(WINAPI * zero)(int, LPWSTR, LPDWORD) = zero_indicator;
  data =
      ExecuteForMoreData<wchar_t, CallResultKindIndicator>(kFactory, zero, 7, ResultBuffer, InOutSize(size));
  // Two characters were reported, at two bytes each.
  EXPECT_EQ(data->GetDataSize(), 4u);
  // The text from above is still set, but StatusText looks at the status first, so the call fails
  // before it copies.
  g_script.status = ERROR_INVALID_PARAMETER;
  size = 260;
  const Common::Error refused = Thrown([&] {
    ExecuteForMoreData<wchar_t, CallResultKindIndicator>(kFactory, &IndicatorText, 7, ResultBuffer,
                                                         InOutSize(size));
  });
  EXPECT_EQ(ChainCodes(refused),
            (std::vector<std::uint32_t>{kOuterCode, kSystemCallFailedCode, Common::kSystemErrorCode}));
  EXPECT_EQ(native_testing::WindowsErrorOf(refused), 0x80070057u);
}

// Each marker fills a role that may be taken once: InOutSize takes both the input and the output
// size, so a second one collides on both. A missing buffer or output size is an error as well. The
// failed check is identified by its expression text.
TEST(WinApiExecutor, MarkersBoundTwiceOrMissing) {
  g_script = Script{};
  DWORD size = 255;
  DWORD other = 255;
  const Common::Error twice_result = Thrown([&] {
    ExecuteForMoreData<wchar_t, CallResultKindStatus>(
        kFactory, [](LPWSTR, LPWSTR, LPDWORD) -> DWORD { return 0; }, ResultBuffer, ResultBuffer,
        InOutSize(size));
  });
  const Common::Error twice_size = Thrown([&] {
    ExecuteForMoreData<wchar_t, CallResultKindStatus>(
        kFactory, [](LPWSTR, LPDWORD, LPDWORD) -> DWORD { return 0; }, ResultBuffer, InOutSize(size),
        InOutSize(other));
  });
  const Common::Error twice_output = Thrown([&] {
    ExecuteForMoreData<unsigned char, CallResultKindStatus>(
        kFactory, [](LPVOID, DWORD, LPDWORD, LPDWORD) -> DWORD { return 0; }, ResultBuffer, InputSize(size),
        OutputSize(other), OutputSize(other));
  });
  const Common::Error no_result = Thrown([&] {
    ExecuteForMoreData<wchar_t, CallResultKindStatus>(
        kFactory, [](LPDWORD) -> DWORD { return 0; }, InOutSize(size));
  });
  const Common::Error no_output = Thrown([&] {
    ExecuteForMoreData<unsigned char, CallResultKindStatus>(
        kFactory, [](LPVOID, DWORD) -> DWORD { return 0; }, ResultBuffer, InputSize(size));
  });
  // Holds a reference, so the errors must be locals that outlive the loop.
  struct Case {
    const Common::Error& error;
    const char* expression;
  };
  for (const Case& c :
       {Case{twice_result, "!Self.Result"}, Case{twice_size, "!Self.InputSize && !Self.OutputSize"},
        Case{twice_output, "!Self.OutputSize"}, Case{no_result, "Result"}, Case{no_output, "OutputSize"}}) {
    ASSERT_EQ(ChainCodes(c.error), (std::vector<std::uint32_t>{kOuterCode, kExpressionTestCode}))
        << c.expression;
    EXPECT_STREQ(TextField(Common::Error::GetInner(c.error), "Expression"), c.expression);
  }
}

// The fake asks for one more than it got and the template adds another one, so the capacity grows
// by 2 per call: 255, 257, 259 and so on. The sixteenth call gets 255 + 2 * 15 = 285 and its
// ERROR_MORE_DATA becomes the final error.
TEST(WinApiExecutor, StopsAfterSixteenCallsThatAskForMore) {
  g_script = Script{};
  g_script.always_more = true;
  const Common::Error error = Thrown([] { ReadText(255); });
  EXPECT_EQ(g_script.capacities.size(), 16u);
  EXPECT_EQ(g_script.capacities.back(), 255u + 2 * 15);
  EXPECT_EQ(ChainCodes(error),
            (std::vector<std::uint32_t>{kOuterCode, kSystemCallFailedCode, Common::kSystemErrorCode}));
  EXPECT_EQ(native_testing::WindowsErrorOf(error), 0x800700EAu);
}

// The call claims success with 50 characters in a buffer of 10. The size check must reject this,
// or later readers would run past the allocation. The error stands at the top of its chain,
// without kOuterCode around it.
TEST(WinApiExecutor, ReportedSizeBeyondTheBuffer) {
  DWORD size = 10;
  const Common::Error error = Thrown([&] {
    ExecuteForMoreData<wchar_t, CallResultKindStatus>(
        kFactory,
        [](LPWSTR, LPDWORD out) -> DWORD {
          *out = 50;
          return 0;
        },
        ResultBuffer, InOutSize(size));
  });
  EXPECT_EQ(Common::Error::GetCode(error), kExpressionTestCode);
  EXPECT_STREQ(TextField(error, "Expression"), "Size <= (Source->GetDataSize() - StartPosition)");
}

}  // namespace
}  // namespace AppBackup::WinApi
