// The error a failed child process leaves: the caller's message and code, the process's exit code and what it
// wrote to its standard error, as the named fields "ExitCode" (narrow, signed decimal) and "Stderr" (wide).
//
//   throw Common::MakeExitDetailsError(COMMON_ERROR_SITE, kScriptFailed, Common::TranslateText(key),
//                                      exit_code, standard_error.c_str());
//
// Other field names are those every record answers ("$module"). The fields travel with the binary form and
// show in the chain text like those of any other kind.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "common/text.h"

namespace Common {

inline constexpr char kExitDetailsErrorFields[] = "ExitCode,Stderr,$module";

extern const ErrorKind kExitDetailsErrorKind;

// Texts are copied unless they lie in the message catalogue; a null standard error is an empty text. Never
// throws (the no-memory record stands in when the record cannot be made).
Error MakeExitDetailsError(const ErrorLocation& location, std::uint32_t code, const WideChar* message,
                           std::uint32_t exit_code, const WideChar* standard_error) noexcept;

}  // namespace Common
