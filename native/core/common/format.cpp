#include "common/format.h"

#include <windows.h>

#include <cstring>

#include "common/assert.h"
#include "common/detail/bind.h"
#include "common/error.h"
#include "common/sync.h"
#include "winex/layer_nt.h"

namespace Common {

namespace {

// ---- Random source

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

// ---- Case and code pages

bool ToLower(WideString& text) {
  return MapCase(text, LCMAP_LOWERCASE);
}
WideString ToLower(const WideString& text) {
  WideString lower(text);
  for (WideChar& unit : lower) {
    if (unit >= L'A' && unit <= L'Z') {
      unit = static_cast<WideChar>(unit - L'A' + L'a');
    } else if (unit >= 0x100 && unit != 0xFFFF) {
      WideChar mapped = 0;
      if (LCMapStringW(0, LCMAP_LOWERCASE, &unit, 1, &mapped, 1) == 1) unit = mapped;
    }
  }
  return lower;
}
bool ToUpperInPlace(WideString& text) {
  if (text.empty() || !Windows::IsWindows9xFamily()) return MapCase(text, LCMAP_UPPERCASE);
  // The Windows 9x family maps narrow texts only: through the ANSI code page and back.
  std::string narrow(text.size() * 2, '\0');
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                                        static_cast<int>(narrow.size()), nullptr, nullptr);
  if (bytes <= 0) return false;
  std::string mapped(static_cast<std::size_t>(bytes), '\0');
  if (LCMapStringA(0, LCMAP_UPPERCASE, narrow.data(), bytes, mapped.data(), bytes) != bytes) return false;
  const int length = MultiByteToWideChar(CP_ACP, 0, mapped.data(), bytes, nullptr, 0);
  if (length <= 0) return false;
  WideString wide(static_cast<std::size_t>(length), 0);
  if (MultiByteToWideChar(CP_ACP, 0, mapped.data(), bytes, wide.data(), length) != length) return false;
  text.swap(wide);
  return true;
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

}  // namespace Common
