#include "schedule/lib/guid.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/sync.h"
#include "schedule/schedule_api.h"

namespace SchedulerVer3 {
namespace {

HCRYPTPROV OpenCryptContext() noexcept {
  HCRYPTPROV provider = 0;
  try {
    Common::ImpersonationRemover as_process;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
      provider = 0;
    }
  } catch (...) {
    provider = 0;
  }
  return provider;
}

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One field of at most width digits (at least one); advances text.
bool ReadField(const char*& text, int width, unsigned long& value) noexcept {
  value = 0;
  int digits = 0;
  for (; digits < width; ++digits) {
    const int digit = HexDigit(text[digits]);
    if (digit < 0) break;
    value = (value << 4) | static_cast<unsigned long>(digit);
  }
  text += digits;
  return digits > 0;
}

}  // namespace

bool FillRandom(void* buffer, std::size_t length) noexcept {
  static const HCRYPTPROV provider = OpenCryptContext();
  if (provider != 0 && CryptGenRandom(provider, static_cast<DWORD>(length), static_cast<BYTE*>(buffer))) return true;
  if (BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(length),
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return true;
  }
  std::memset(buffer, 0, length);
  return false;
}

void FormatGuid(const GUID& guid, char* buffer) noexcept {
  if (buffer == nullptr) return;
  std::snprintf(buffer, 37, "%08lX-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

std::wstring GuidText(const GUID& guid) {
  char text[37];
  FormatGuid(guid, text);
  return std::wstring(text, text + 36);
}

bool ParseGuid(const char* text, GUID& guid) noexcept {
  guid = GUID{};
  if (text == nullptr) return false;
  constexpr int kWidths[11] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
  unsigned long fields[11];
  for (int i = 0; i < 11; ++i) {
    if (i == 1 || i == 2 || i == 3 || i == 5) {
      if (*text != '-') return false;
      ++text;
    }
    if (!ReadField(text, kWidths[i], fields[i])) return false;
  }
  guid.Data1 = fields[0];
  guid.Data2 = static_cast<unsigned short>(fields[1]);
  guid.Data3 = static_cast<unsigned short>(fields[2]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(fields[3 + i]);
  return true;
}

}  // namespace SchedulerVer3

extern "C" void ScheduleCreateGuid(void* guid) {
  if (guid == nullptr) return;
  auto* bytes = static_cast<unsigned char*>(guid);
  // Without random bytes the GUID stays zero, which every management operation refuses.
  if (!SchedulerVer3::FillRandom(bytes, 16)) return;
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40);
}
