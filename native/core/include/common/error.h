// The one error value of all native code.
//
// `Common::Error` is a shared handle to a chain of reference-counted, immutable error records: the head says
// what failed at the level of the operation, each nested record (its cause) what failed underneath, down to the
// Windows error, HRESULT or NTSTATUS value that started it. A null handle is success. Native code throws the
// handle by value and catches it by reference, keeps it as an object's error state, carries it across threads
// and processes in its binary form (common/error_binary.h) and logs it as its chain text (FormatErrorChain).
//
//   Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x40007, Common::GetMessageText(key));
//   Common::Error::AddWindowsError(error, GetLastError());
//   throw error;
//
// Codes: the module number shifted left by 16 bits plus the condition within the module; codes below 0x10000
// have no module part. Records are never changed once a second reference exists: SetCause clones instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/text.h"

namespace Common {

inline constexpr std::uint32_t kSystemErrorCode = 0xFFF0;  // the record carries a system value
inline constexpr std::uint32_t kNoMemoryErrorCode = 0xFFF2;
inline constexpr std::uint32_t kNotSupportedErrorCode = 0x4000E;
inline constexpr std::uint32_t kPipeClosedErrorCode = 0x40027;
// Marks a system value as an NTSTATUS (its text comes from ntdll's message table first).
inline constexpr std::uint32_t kNTStatusMark = 0x10000000;
// The level argument of Error::GetRecordText that adds no trace-level line.
inline constexpr int kNoTraceLevel = 255;

// The throw site, built from constants at each place that makes an error (COMMON_ERROR_SITE).
struct ErrorLocation {
  std::uint64_t site = 0;            // fixed per source unit, plus the line
  const char* file = nullptr;        // the source unit ("core/common/error"); static
  const char* function = nullptr;    // the qualified function name; static
  std::uint32_t line = 0;            // 0: none
};

struct ErrorKind;

// The fields every record starts with; each kind keeps its payload behind them in the same heap block.
struct ErrorRecord {
  std::int32_t count;  // handles and records that refer to this one; changed atomically only
  std::uint32_t code;
  ErrorRecord* next;   // the cause; this record holds one reference on it
  const ErrorKind* kind;
  ErrorLocation location;

  // "$module" answers the identifier of the program file that holds this code; any other name null. The
  // text-field operation of every kind that knows no other narrow field.
  static const char* GetModuleField(const ErrorRecord* record, const char* name);
};

// The operations of a kind of record, in this slot order.
struct ErrorKind {
  void (*Destroy)(ErrorRecord* record);
  // A copy with count 1 and no next record; null when memory runs out.
  ErrorRecord* (*Clone)(const ErrorRecord* record);
  WideString (*GetText)(const ErrorRecord* record);
  std::uint64_t (*GetNumberField)(const ErrorRecord* record, const char* name);
  const char* (*GetTextField)(const ErrorRecord* record, const char* name);
  const WideChar* (*GetWideTextField)(const ErrorRecord* record, const char* name);
  // The field names, separated by commas; each is answered by exactly one of the three field operations.
  const char* (*GetFieldNames)(const ErrorRecord* record);
};

// Kinds that carry texts: the block's total size, then one 64-bit slot per text. A slot below the size is the
// text's position in the block (so it moves with a copy); any other value is the address of a text that lies
// in the message catalogue and is not copied; 0 is no text.
struct SizedErrorRecord {
  ErrorRecord base;
  std::uint32_t size;
  std::uint64_t slots[1];  // as many as the kind has texts
};

// One text of a record being built: narrow (UTF-8 or plain bytes) or wide; null for none.
struct ErrorText {
  const void* text = nullptr;
  bool wide = false;
};

// Record builders: the record comes back with count 0 (its maker takes the first reference); code 0 gives
// null, an allocation failure the no-memory record.
ErrorRecord* MakeErrorRecord(const ErrorLocation& location, std::uint32_t code);
ErrorRecord* MakeErrorRecordWithText(const ErrorLocation& location, std::uint32_t code, const char* text);
ErrorRecord* MakeErrorRecordWithMessage(const ErrorLocation& location, std::uint32_t code, const WideChar* text);
ErrorRecord* MakeSystemErrorRecord(const ErrorLocation& location, std::uint32_t value);
// For kinds with several texts: lays them out in slot order, each copied unless it lies in the catalogue.
ErrorRecord* MakeTextsErrorRecord(const ErrorLocation& location, std::uint32_t code, const ErrorKind* kind,
                                  std::span<const ErrorText> texts);

// Operations that kinds of sized records share.
void DestroyErrorRecord(ErrorRecord* record);
ErrorRecord* CloneSizedErrorRecord(const ErrorRecord* record);
// The first size bytes of the record as a copy with count 1 and no next record; null when memory runs out.
ErrorRecord* CloneErrorRecordBlock(const ErrorRecord* record, std::size_t size);
// The clone of a kind whose records are all one struct.
template <typename Record>
ErrorRecord* CloneFixedErrorRecord(const ErrorRecord* record) {
  return CloneErrorRecordBlock(record, sizeof(Record));
}
const void* GetErrorRecordText(const ErrorRecord* record, std::size_t slot);  // null when absent
std::uint64_t NoNumberField(const ErrorRecord* record, const char* name);
const WideChar* NoWideTextField(const ErrorRecord* record, const char* name);

// Stands in for any record that cannot be allocated: plain, code 0xFFF2, count 1 from the start, never freed.
extern SizedErrorRecord NoMemoryErrorRecord;

// The handle. Copying takes a reference on the head; dropping releases it: the head's count is decremented and,
// at zero, the record is destroyed and the walk goes on with its cause.
class Error {
 public:
  constexpr Error() noexcept = default;
  // Takes one reference on the record (the maker's first one for a new record).
  explicit Error(ErrorRecord* record) noexcept;
  Error(const Error& other) noexcept;
  Error(Error&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
  Error& operator=(const Error& other) noexcept;
  Error& operator=(Error&& other) noexcept;
  ~Error();

  ErrorRecord* Record() const noexcept { return record_; }
  // True for a failure: a head record whose code is not 0.
  explicit operator bool() const noexcept { return record_ != nullptr && record_->code != 0; }

  // The head's code, 0 for a null handle.
  static std::uint32_t GetCode(const Error& error) noexcept;
  // The head's text; empty for a null handle.
  static WideString ToString(const Error& error);
  // A new handle on the head's cause; null when none.
  static Error GetInner(const Error& error) noexcept;
  // A new handle on the first record of the chain, head first, with that code; null when none.
  static Error Find(const Error& error, std::uint32_t code) noexcept;
  // Makes cause the error's cause, replacing the old one and its chain; a null error becomes the cause. A
  // shared head is cloned first (when the clone cannot be made the error stays as it was).
  static Error& SetCause(Error& error, const Error& cause) noexcept;
  // One record of the chain text (FormatErrorChain): the head's line ("Error 0x...", or for a cause "\n| error
  // 0x..."), a trace-level line unless level is kNoTraceLevel, a channel line when one is given, then its site
  // and field lines. Empty for a null handle.
  static WideString GetRecordText(const Error& error, bool first_record, int level, const char* channel);
  // The head as one line: "CommonError: code:<decimal>, message:<text>, linetag:0<16 hex digits>h, file:<unit>,
  // function:<name>, line:<decimal>"; an empty error gives code 0 and an empty text and site.
  static WideString ToDiagnosticText(const Error& error);

  // Attach a system-error record (code 0xFFF0) as the cause. A Windows error of 1 or more is stored in its
  // HRESULT form (0x80070000 with its low 16 bits), 0 and negative values unchanged; an HRESULT unchanged; an
  // NTSTATUS with bit 0x10000000 set.
  static Error& AddWindowsError(Error& error, std::int32_t windows_error) noexcept;
  static Error& AddWindowsError(Error& error, const ErrorLocation& location, std::int32_t windows_error) noexcept;
  static Error& AddHResult(Error& error, std::uint32_t hresult) noexcept;
  static Error& AddNTStatus(Error& error, std::uint32_t status) noexcept;

 private:
  ErrorRecord* record_ = nullptr;
};

// The release of a handle under its other name.
using ErrorPtr = Error;

// Handles holding the first reference on a new record; never throw.
Error MakeError(const ErrorLocation& location, std::uint32_t code) noexcept;
// The text is copied unless it lies in the loaded message catalogue.
Error MakeErrorWithText(const ErrorLocation& location, std::uint32_t code, const char* text) noexcept;
Error MakeErrorWithMessage(const ErrorLocation& location, std::uint32_t code, const WideChar* text) noexcept;

// The chain as one multi-line text for logs: each record's code, text, site and fields, the head first; lines
// after the first begin with "| ". "Success" for a null error.
WideString FormatErrorChain(const Error& error);

namespace detail {

template <std::size_t N>
struct SiteText {
  char text[N]{};
};

// "native/core/file/dir.cpp" gives "core/file/dir": the path below the native tree, without its extension.
template <std::size_t N>
consteval SiteText<N> UnitName(const char (&path)[N]) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i + 7 <= N - 1; ++i) {
    const char* p = path + i;
    if (p[0] == 'n' && p[1] == 'a' && p[2] == 't' && p[3] == 'i' && p[4] == 'v' && p[5] == 'e' &&
        (p[6] == '/' || p[6] == '\\') && (i == 0 || path[i - 1] == '/' || path[i - 1] == '\\')) {
      begin = i + 7;
    }
  }
  std::size_t end = N - 1;
  for (std::size_t i = begin; i < N - 1; ++i) {
    if (path[i] == '.') end = i;
    if (path[i] == '/' || path[i] == '\\') end = N - 1;
  }
  SiteText<N> out{};
  for (std::size_t i = begin; i < end; ++i) out.text[i - begin] = path[i] == '\\' ? '/' : path[i];
  return out;
}

// The qualified name alone out of a compiler's full function signature: no return type, no parameters.
template <std::size_t N>
consteval SiteText<N> QualifiedName(const char (&signature)[N]) {
  constexpr char anonymous[] = "(anonymous namespace)";
  std::size_t begin = 0, end = N - 1;
  int depth = 0;
  for (std::size_t i = 0; i < N - 1; ++i) {
    bool is_anonymous = true;
    for (std::size_t k = 0; k + 1 < sizeof anonymous; ++k) {
      if (i + k >= N - 1 || signature[i + k] != anonymous[k]) {
        is_anonymous = false;
        break;
      }
    }
    if (is_anonymous) {
      i += sizeof anonymous - 2;
      continue;
    }
    const char c = signature[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (c == '(' && depth == 0) {
      end = i;
      break;
    } else if (c == ' ' && depth == 0) {
      begin = i + 1;
    }
  }
  while (begin < end && (signature[begin] == '&' || signature[begin] == '*')) ++begin;
  SiteText<N> out{};
  for (std::size_t i = begin; i < end; ++i) out.text[i - begin] = signature[i];
  return out;
}

consteval std::uint64_t UnitHash(const char* unit) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (; *unit != 0; ++unit) hash = (hash ^ static_cast<unsigned char>(*unit)) * 0x100000001b3ull;
  return hash;
}

}  // namespace detail
}  // namespace Common

// The throw site of the place where it stands: the unit's hash plus the line, the unit, the qualified
// function name and the line, all constants.
#define COMMON_ERROR_SITE                                                                                    \
  (__extension__({                                                                                           \
    static constexpr auto common_site_unit_ = ::Common::detail::UnitName(__FILE__);                          \
    static constexpr auto common_site_function_ = ::Common::detail::QualifiedName(__PRETTY_FUNCTION__);      \
    static constexpr ::Common::ErrorLocation common_site_{                                                   \
        ::Common::detail::UnitHash(common_site_unit_.text) + __LINE__, common_site_unit_.text,               \
        common_site_function_.text, __LINE__};                                                               \
    common_site_;                                                                                            \
  }))

// A throw site whose unit, function and line are fixed texts rather than where the macro stands, for errors
// whose site is part of a module's published form. unit and function are string literals.
#define COMMON_ERROR_SITE_AT(unit, function, line)                                                            \
  (__extension__({                                                                                           \
    static constexpr ::Common::ErrorLocation common_site_{::Common::detail::UnitHash(unit) + (line), unit,  \
                                                          function, line};                                   \
    common_site_;                                                                                            \
  }))
