// The expression-test error kind, error chains, tracing at a level, message-built errors and the 32-bit
// check.
#include "dezudororo/applications/include/common/errors.h"

#include <cstring>

#include "common/assert.h"
#include "common/messages.h"
#include "common/text_format.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/installer/include/installer/common.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {
namespace {

// Texts: the message (wide), then the expression (narrow).
Common::WideString ExpressionMessage(const Common::ErrorRecord* record) {
  // Text 0 is the wide message; a record without one gives an empty string.
  const auto* text = static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 0));
  return text != nullptr ? Common::WideString(text) : Common::WideString();
}

// Only "Expression" is answered here, from narrow text 1. Other names fall through to the module
// field lookup.
const char* ExpressionField(const Common::ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "Expression") == 0)
    return static_cast<const char*>(Common::GetErrorRecordText(record, 1));
  return Common::ErrorRecord::GetModuleField(record, name);
}

// The function table behind every expression error. The string returned by the last entry lists
// the fields that ExpressionField can answer, so the two have to change together.
const Common::ErrorKind kExpressionKind = {Common::DestroyErrorRecord,
                                           Common::CloneSizedErrorRecord,
                                           ExpressionMessage,
                                           Common::NoNumberField,
                                           ExpressionField,
                                           Common::NoWideTextField,
                                           [](const Common::ErrorRecord*) { return "Expression,$module"; }};

// A copy of the record at the head of the chain with `inner` as its cause.
Common::Error CopyOnto(const Common::Error& record, const Common::Error& inner) {
  Common::Error copy = record;
  return Common::Error::SetCause(copy, inner);
}

// Each set record of chain copied onto what was built so far, outermost first: the chain reversed onto start.
Common::Error ReverseOnto(const Common::Error& chain, Common::Error start) {
  // For a chain A, B, C and an empty start, the steps give A, then B over A, then C over B over A.
  for (Common::Error at = chain; at; at = Common::Error::GetInner(at)) start = CopyOnto(at, start);
  return start;
}

}  // namespace

Common::Error MakeExpressionError(const Common::ErrorLocation& site, std::uint32_t code,
                                  const wchar_t* message, const char* expression) {
  // Code 0 stands for no error, so the result is an empty Error.
  if (code == 0) return {};
  // The order fixes the indexes that ExpressionMessage (0) and ExpressionField (1) read back, and
  // the flag marks a text as wide. Swapping the entries would make those casts read the wrong
  // character type.
  const Common::ErrorText texts[] = {{message, true}, {expression, false}};
  return Common::Error(Common::MakeTextsErrorRecord(site, code, &kExpressionKind, texts));
}

Common::Error MakeExpressionTestError(const Common::ErrorLocation& site, const char* expression) {
  return MakeExpressionError(
      site, kExpressionTestCode,
      Common::GetMessageText(CustomActionFramework::Msg::AppBackupExpressionTestFailed), expression);
}

// Lists the error itself first and its innermost cause last; an empty error gives an empty vector.
std::vector<Common::Error> GetErrorChain(const Common::Error& error) {
  std::vector<Common::Error> chain;
  for (Common::Error at = error; at; at = Common::Error::GetInner(at)) chain.push_back(at);
  return chain;
}

Common::Error AppendErrorChain(const Common::Error& error, Common::Error& cause) {
  // Reversing twice keeps the order of error while putting cause beneath it. With error A over B
  // and cause C, the inner call gives B over A and the outer one A over B over C. The result is
  // both stored in cause and returned; an empty error leaves cause unchanged.
  cause = ReverseOnto(ReverseOnto(error, Common::Error()), cause);
  return cause;
}

// Returns whether there was anything to trace. Levels 1, 2, 3 and 5 pass through and any other
// becomes 4, so 0 and 7 are both traced at 4.
bool TraceErrorAtLevel(int level, const Common::Error& error) {
  if (!error) return false;
  const int mapped = level == 1 || level == 2 || level == 3 || level == 5 ? level : 4;
  Common::GetProcessTracer().Error(nullptr, mapped, error);
  return true;
}

bool HasReturnCodeError(const Common::Error& error) {
  // The whole chain is searched, so a return-code error buried as a cause counts as well.
  for (const Common::Error& record : GetErrorChain(error)) {
    if (DezudororoInstaller::IsReturnCodeError(record)) return true;
  }
  return false;
}

// Checks the range and returns nothing; the caller does the cast afterwards. 0xFFFFFFFF passes and
// 0x100000000 throws.
void NarrowToUInt32(const Common::ErrorLocation& site, std::uint64_t value) {
  if (value <= 0xFFFFFFFFu) return;
  // The message receives the value, then the source and target widths in bytes, 8 and 4.
  throw MakeErrorFromMessage(site, kValueOutOfRangeCode,
                             Common::GetMessageText(CustomActionFramework::Msg::AppBackupValueOutOfRange),
                             Common::ToWideString(static_cast<unsigned long long>(value)),
                             static_cast<std::int32_t>(sizeof(std::uint64_t)),
                             static_cast<std::int32_t>(sizeof(std::uint32_t)));
}

namespace Detail {

// A VARIANT is shown by its type number and not its content, so a VT_BSTR appears as 8.
std::wstring MessageArgument(const VARIANT& variant) {
  return Common::ToWideString(static_cast<unsigned short>(variant.vt));
}

Common::Error MakeFormattedError(const Common::ErrorLocation& site, std::uint32_t code,
                                 const wchar_t* pattern, std::initializer_list<std::wstring> arguments) {
  // The formatted text lives in a local so that its c_str() stays valid during the call below.
  const std::wstring text = Common::Format(MessageArgument(pattern), arguments);
  return Common::MakeErrorWithMessage(site, code, text.c_str());
}

}  // namespace Detail

Common::Error MakeErrorWithWindowsError(const Common::ErrorLocation& site, std::uint32_t code,
                                        const wchar_t* text, std::int32_t windows_error) {
  Common::Error error = Common::MakeErrorWithMessage(site, code, text);
  return Common::Error::AddWindowsError(error, windows_error);
}

}  // namespace AppBackup
