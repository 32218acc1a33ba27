#include "core/smbios/smbios.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/detail/error_blocks.h"

namespace SMBIOS {
namespace {

struct LastErrorRecord {
  Common::ErrorRecord base;
  std::uint32_t last_error;
};

std::uint64_t LastErrorField(const Common::ErrorRecord* record, const char* name) {
  return std::strcmp(name, "LastError") == 0 ? reinterpret_cast<const LastErrorRecord*>(record)->last_error : 0;
}

const Common::ErrorKind kLastErrorKind = {Common::DestroyErrorRecord,
                                          Common::CloneFixedErrorRecord<LastErrorRecord>,
                                          [](const Common::ErrorRecord*) { return Common::WideString(); },
                                          LastErrorField,
                                          Common::ErrorRecord::GetModuleField,
                                          Common::NoWideTextField,
                                          [](const Common::ErrorRecord*) { return "LastError,$module"; }};

GetSystemFirmwareTableFunction FindInKernel32() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<GetSystemFirmwareTableFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "GetSystemFirmwareTable")));
}

// The raw table's header: calling method, major and minor version, DMI revision, then the data length.
constexpr std::size_t kHeaderSize = 8;

}  // namespace

detail::FirmwareTableCalls detail::g_firmware_table_calls = {FindInKernel32};

Common::Error MakeLastErrorError(const Common::ErrorLocation& site, std::uint32_t code, DWORD last_error) {
  void* block = Common::detail::AllocateErrorBlock(sizeof(LastErrorRecord));
  if (block == nullptr) return Common::Error(&Common::NoMemoryErrorRecord.base);
  auto* record = new (block) LastErrorRecord{};
  record->base.code = code;
  record->base.kind = &kLastErrorKind;
  record->base.location = site;
  record->last_error = last_error;
  return Common::Error(&record->base);
}

Common::Error LoadTable(Table& table) {
  const GetSystemFirmwareTableFunction get_table = detail::g_firmware_table_calls.find_function();
  if (get_table == nullptr) return Common::MakeError(COMMON_ERROR_SITE, kFirmwareTableMissing);
  const UINT size = get_table(kRawSmbiosProvider, 0, nullptr, 0);
  if (size == 0) return MakeLastErrorError(COMMON_ERROR_SITE, kFirmwareTableFailed, GetLastError());
  std::vector<std::uint8_t> raw(size);
  const UINT read = get_table(kRawSmbiosProvider, 0, raw.data(), size);
  // A table that grew between the two calls does not fit: reported as a failed read.
  if (read == 0 || read > size) return MakeLastErrorError(COMMON_ERROR_SITE, kFirmwareTableFailed, GetLastError());
  std::size_t length = 0;
  if (read > kHeaderSize) {
    std::uint32_t declared = 0;
    std::memcpy(&declared, raw.data() + 4, sizeof declared);
    length = std::min<std::size_t>(declared, read - kHeaderSize);
  }
  table.data.assign(raw.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(read, kHeaderSize)),
                    raw.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(read, kHeaderSize) + length));
  table.count = 0;
  return {};
}

}  // namespace SMBIOS
