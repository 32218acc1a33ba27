#include "common/format.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "common/assert.h"
#include "common/detail/bind.h"
#include "common/error.h"
#include "common/messages.h"
#include "common/sync.h"

namespace Common {

namespace {

// ---- Random source

constexpr std::uint32_t kUtf8ConversionErrorCode = 0xE60003;
constexpr DWORD kFullRsaProvider = 1;
constexpr DWORD kVerifyContext = 0xF0000000;
constexpr ULONG kSystemPreferredGenerator = 0x00000002;

struct RandomSource {
  detail::RandomApi api = {};
  HMODULE advapi = nullptr;
  HMODULE bcrypt = nullptr;
  ULONG_PTR provider = 0;
  bool has_provider = false;
};

RandomSource g_random;
const detail::RandomApi* g_random_override = nullptr;
INIT_ONCE g_random_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK SetUpRandom(PINIT_ONCE, PVOID, PVOID*) {
  RandomSource source;
  try {
    ImpersonationRemover as_process;
    if (g_random_override != nullptr) {
      source.api = *g_random_override;
    } else {
      source.advapi = LoadLibraryW(L"advapi32.dll");
      if (source.advapi != nullptr) {
        source.api.acquire_context =
            detail::BindFunction<decltype(source.api.acquire_context)>(source.advapi, "CryptAcquireContextA");
        source.api.generate =
            detail::BindFunction<decltype(source.api.generate)>(source.advapi, "CryptGenRandom");
      }
      source.bcrypt = LoadLibraryW(L"bcrypt.dll");
      if (source.bcrypt != nullptr) {
        source.api.system_generate =
            detail::BindFunction<decltype(source.api.system_generate)>(source.bcrypt, "BCryptGenRandom");
      }
    }
    if (source.api.acquire_context != nullptr && source.api.generate != nullptr &&
        source.api.acquire_context(&source.provider, nullptr, nullptr, kFullRsaProvider, kVerifyContext)) {
      source.has_provider = true;
    } else if (source.advapi != nullptr) {
      FreeLibrary(source.advapi);
      source.advapi = nullptr;
    }
  } catch (const Error& error) {
    // Could not act as the process: go on without the provider.
    TraceError(4, error);
  }
  g_random = source;
  return TRUE;
}

// ---- Formatting

template <typename Char>
std::basic_string<Char> FormatWith(const std::basic_string<Char>& pattern,
                                   std::span<const std::basic_string<Char>> arguments,
                                   std::size_t max_digits) {
  std::basic_string<Char> result = pattern;
  std::size_t search = 0;
  for (;;) {
    const std::size_t open = result.find(Char('{'), search);
    if (open == std::basic_string<Char>::npos) return result;
    std::size_t end = open + 1;
    std::uint64_t index = 0;
    bool too_big = false;
    while (end < result.size() && result[end] >= Char('0') && result[end] <= Char('9')) {
      if (end - open > max_digits || index > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
        too_big = true;
      if (!too_big) index = index * 10 + static_cast<unsigned>(result[end] - Char('0'));
      ++end;
    }
    if (end == open + 1 || end >= result.size() || result[end] != Char('}')) {
      search = end == open + 1 ? open + 1 : end;
      continue;
    }
    if (too_big || index >= arguments.size()) return result;
    const std::basic_string<Char>& argument = arguments[static_cast<std::size_t>(index)];
    result.replace(open, end + 1 - open, argument);
    search = open + argument.size();
  }
}

bool IsBlank(WideChar c) {
  return c == L' ';
}

// ---- Number writers

std::size_t WriteHex(WideChar* buffer, std::uint64_t value, unsigned digits, unsigned flags) {
  static const char kDigits[] = "0123456789ABCDEF";
  const bool upper = (flags & kUpperLetters) != 0;
  std::size_t at = 0;
  if (flags & kPrefix0x) {
    buffer[at++] = L'0';
    buffer[at++] = upper ? L'X' : L'x';
  }
  if (flags & kSuffixH) buffer[at++] = L'0';
  for (unsigned i = digits; i-- > 0;) buffer[at++] = static_cast<WideChar>(kDigits[(value >> (4 * i)) & 0xF]);
  if (flags & kSuffixH) buffer[at++] = upper ? L'H' : L'h';
  if (flags & kTerminate) buffer[at] = 0;
  return at;
}

std::size_t WriteDecimal(WideChar* buffer, std::uint64_t value, unsigned width, unsigned flags) {
  WideChar digits[20];
  unsigned count = 0;
  do {
    digits[count++] = static_cast<WideChar>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::size_t at = 0;
  if (flags & kFixedWidth) {
    for (unsigned i = count; i < width; ++i) buffer[at++] = L' ';
  }
  while (count > 0) buffer[at++] = digits[--count];
  if (flags & kTerminate) buffer[at] = 0;
  return at;
}

bool MapCase(WideString& text, DWORD mapping) {
  if (text.empty()) return true;
  WideString mapped(text.size(), 0);
  const int length = LCMapStringW(0, mapping, text.data(), static_cast<int>(text.size()), mapped.data(),
                                  static_cast<int>(mapped.size()));
  if (length <= 0) return false;
  mapped.resize(static_cast<std::size_t>(length));
  text.swap(mapped);
  return true;
}

}  // namespace

namespace detail {
void SetRandomApiForTest(const RandomApi* api) {
  g_random_override = api;
  InitOnceInitialize(&g_random_once);
}
}  // namespace detail

bool GenerateRandomBytes(void* buffer, std::size_t length, bool strict) {
  InitOnceExecuteOnce(&g_random_once, SetUpRandom, nullptr, nullptr);
  auto* bytes = static_cast<BYTE*>(buffer);
  if (g_random.has_provider && g_random.api.generate(g_random.provider, static_cast<DWORD>(length), bytes)) {
    return true;
  }
  AssertionFailed("false", __FILE__, __LINE__);
  if (strict) return false;
  return g_random.api.system_generate != nullptr &&
         g_random.api.system_generate(nullptr, bytes, static_cast<ULONG>(length),
                                      kSystemPreferredGenerator) == 0;
}

// ---- Guid

bool Guid::Generate(Guid& guid, int kind) {
  if (kind != 0) {
    AssertionFailed("false", __FILE__, __LINE__);
    return false;
  }
  Guid made;
  if (!GenerateRandomBytes(&made, sizeof made, false)) return false;
  made.data3 = static_cast<std::uint16_t>((made.data3 & 0x0FFF) | 0x4000);
  made.data4[0] = static_cast<std::uint8_t>((made.data4[0] & 0x3F) | 0x80);
  guid = made;
  return true;
}

std::string Guid::ToString(const Guid& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lX-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(guid.data1), guid.data2, guid.data3, guid.data4[0], guid.data4[1],
                guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

bool Guid::Parse(Guid& guid, const char* text) {
  if (text == nullptr) {
    AssertionFailed("t", __FILE__, __LINE__);
    return false;
  }
  unsigned long first = 0;
  unsigned short second = 0, third = 0;
  unsigned int bytes[8] = {};
  if (std::sscanf(text, "%8lx-%4hx-%4hx-%2x%2x-%2x%2x%2x%2x%2x%2x", &first, &second, &third, &bytes[0],
                  &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5], &bytes[6], &bytes[7]) != 11) {
    return false;
  }
  guid.data1 = static_cast<std::uint32_t>(first);
  guid.data2 = second;
  guid.data3 = third;
  for (int i = 0; i < 8; ++i) guid.data4[i] = static_cast<std::uint8_t>(bytes[i]);
  return true;
}

// ---- Format

std::string Format(const std::string& pattern, std::span<const std::string> arguments) {
  return FormatWith(pattern, arguments, 63);
}

WideString Format(const WideString& pattern, std::span<const WideString> arguments) {
  return FormatWith(pattern, arguments, std::numeric_limits<std::size_t>::max());
}

std::string Format(const std::string& pattern, std::initializer_list<std::string> arguments) {
  return Format(pattern, std::span<const std::string>(arguments.begin(), arguments.size()));
}

WideString Format(const WideString& pattern, std::initializer_list<WideString> arguments) {
  return Format(pattern, std::span<const WideString>(arguments.begin(), arguments.size()));
}

WideString Format(const WideString& pattern, const WideString& first, const WideString& second) {
  const WideString arguments[] = {first, second};
  return Format(pattern, std::span<const WideString>(arguments));
}

// ---- Parsing

bool ParseNumber(std::uint64_t& value, const WideChar* text, unsigned radix) {
  if (text == nullptr) return false;
  const bool decimal_rules = radix == 10;
  std::size_t length = std::char_traits<WideChar>::length(text);
  if (decimal_rules) {
    std::size_t last = length;
    while (last > 0 && IsBlank(text[last - 1])) --last;
    if (last > 0 && (text[last - 1] == L'h' || text[last - 1] == L'H')) radix = 16;
  }
  std::size_t at = 0;
  while (at < length && IsBlank(text[at])) ++at;
  std::uint64_t number = 0;
  std::size_t digits = 0;
  bool prefixed = false, ended = false;
  for (; at < length; ++at) {
    const WideChar c = text[at];
    if (ended) {
      if (!IsBlank(c)) return false;
      continue;
    }
    if (IsBlank(c)) {
      ended = true;
      continue;
    }
    if (decimal_rules && (c == L'h' || c == L'H')) {
      if (prefixed) return false;
      ended = true;
      continue;
    }
    if (decimal_rules && (c == L'x' || c == L'X')) {
      if (prefixed || digits == 0 || number != 0) return false;
      prefixed = true;
      radix = 16;
      digits = 0;
      continue;
    }
    unsigned digit;
    if (c >= L'0' && c <= L'9') {
      digit = static_cast<unsigned>(c - L'0');
    } else if (c >= L'a' && c <= L'z') {
      digit = static_cast<unsigned>(c - L'a') + 10;
    } else if (c >= L'A' && c <= L'Z') {
      digit = static_cast<unsigned>(c - L'A') + 10;
    } else {
      return false;
    }
    if (digit >= radix) return false;
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / radix) return false;
    number = number * radix + digit;
    ++digits;
  }
  if (digits == 0) return false;
  value = number;
  return true;
}

std::int16_t ParseInt16(const WideChar* text) {
  std::unique_ptr<char[]> narrow(NarrowCopy(text, kUpToZero));
  return narrow ? static_cast<std::int16_t>(std::strtoull(narrow.get(), nullptr, 10)) : 0;
}

std::int32_t ParseInt32(const char* text) {
  return text != nullptr ? static_cast<std::int32_t>(std::strtoull(text, nullptr, 10)) : 0;
}

std::uint32_t ParseCountedInt(const char* text, std::size_t length) {
  if (text == nullptr) return 0;
  char copy[64];
  const std::size_t used = length < 63 ? length : 63;
  std::memcpy(copy, text, used);
  copy[used] = 0;
  return static_cast<std::uint32_t>(std::strtoull(copy, nullptr, 10));
}

// ---- Writers

std::size_t FormatHexByte(WideChar* buffer, std::uint8_t value, unsigned flags) {
  return WriteHex(buffer, value, 2, flags);
}
std::size_t FormatHex32(WideChar* buffer, std::uint32_t value, unsigned flags) {
  return WriteHex(buffer, value, 8, flags);
}
std::size_t FormatHex64(WideChar* buffer, std::uint64_t value, unsigned flags) {
  return WriteHex(buffer, value, 16, flags);
}
std::size_t FormatDecimal8(WideChar* buffer, std::uint8_t value, unsigned flags) {
  return WriteDecimal(buffer, value, 3, flags);
}
std::size_t FormatDecimal32(WideChar* buffer, std::uint32_t value, unsigned flags) {
  return WriteDecimal(buffer, value, 10, flags);
}
std::size_t FormatDecimal64(WideChar* buffer, std::uint64_t value, unsigned flags) {
  return WriteDecimal(buffer, value, 20, flags);
}

// ---- Case and code pages

bool ToLower(WideString& text) {
  return MapCase(text, LCMAP_LOWERCASE);
}
bool ToUpperInPlace(WideString& text) {
  return MapCase(text, LCMAP_UPPERCASE);
}

bool MultiByteToWide(unsigned code_page, WideString& out, const char* bytes, std::size_t count) {
  if (count == 0) {
    out.clear();
    return true;
  }
  WideString converted(count, 0);
  const int length = MultiByteToWideChar(code_page, 0, bytes, static_cast<int>(count), converted.data(),
                                         static_cast<int>(converted.size()));
  if (length <= 0) return false;
  converted.resize(static_cast<std::size_t>(length));
  out.swap(converted);
  return true;
}

bool AnsiToWide(WideString& out, const char* bytes, std::size_t count) {
  const void* zero = bytes != nullptr ? std::memchr(bytes, 0, count) : nullptr;
  const std::size_t used = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes)
                                           : (bytes != nullptr ? count : 0);
  return MultiByteToWide(CP_ACP, out, bytes, used);
}

char* NarrowCopy(const WideChar* text, std::size_t count) {
  if (text == nullptr) return nullptr;
  if (count == kUpToZero) count = std::char_traits<WideChar>::length(text);
  char* copy = new char[count + 1];
  for (std::size_t i = 0; i < count; ++i) copy[i] = static_cast<char>(text[i] & 0xFF);
  copy[count] = 0;
  return copy;
}

}  // namespace Common

namespace Core {

std::string ConvertToUtf8(const Common::WideString& text) {
  std::string out;
  if (!Common::EncodeUtf8(out, text.c_str())) {
    throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, Common::kUtf8ConversionErrorCode,
                                       Common::GetMessageText(Common::Msg::Utf8ConversionFailed));
  }
  return out;
}

}  // namespace Core
