/*
 * Supplies random bytes, turns them into GUIDs and converts GUIDs to and from text.
 * ScheduleCreateGuid draws 16 bytes through FillRandom and then sets the version and variant bits.
 * The text work is left to guid_text, with memcpy between GUID and GuidFields, which share one
 * layout.
 */
#include "schedule/lib/guid.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <mutex>

#include "common/sync.h"
#include "schedule/lib/guid_text.h"
#include "schedule/schedule_api.h"

namespace SchedulerVer3 {
namespace {

HCRYPTPROV OpenCryptContext() noexcept {
  HCRYPTPROV provider = 0;
  // An exception that left this noexcept function would end the process, so it becomes a zero
  // handle.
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

}  // namespace

bool FillRandom(void* buffer, std::size_t length) noexcept {
  // Opened at the first call; a failure is remembered too, and later calls go straight to
  // BCryptGenRandom.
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
  GuidFields fields;
  std::memcpy(&fields, &guid, sizeof fields);
  FormatGuidText(fields, buffer);
}

std::wstring GuidText(const GUID& guid) {
  char text[37];
  FormatGuid(guid, text);
  return std::wstring(text, text + 36);
}

bool ParseGuid(const char* text, GUID& guid) noexcept {
  GuidFields fields;
  const bool parsed = ParseGuidText(text, fields);
  std::memcpy(&guid, &fields, sizeof guid);
  return parsed;
}

}  // namespace SchedulerVer3

extern "C" void ScheduleCreateGuid(void* guid) {
  if (guid == nullptr) return;
  auto* bytes = static_cast<unsigned char*>(guid);
  // Without random bytes the GUID stays zero, which every management operation refuses.
  if (!SchedulerVer3::FillRandom(bytes, 16)) return;
  // Marks a version 4 GUID: byte 8 0xFF becomes 0xBF, and byte 7 0xE7 becomes 0x47. Byte 7 is the
  // high byte of the little-endian third field, so that group's text starts with 4.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40);
}
