#include "dezudororo/installer/domain/system/windows/tests/installed_packages.h"

#include <msi.h>

#include <utility>
#include <vector>

#include "frame/tests/support.h"

namespace ruskel_test {
namespace {

constexpr wchar_t kWrittenKey[] = L"Software\\Classes\\Installer\\Features\\";
constexpr wchar_t kReadKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\Features\\";

}  // namespace

std::wstring SquashGuid(const std::wstring& guid) {
  // {00112233-4455-6677-8899-AABBCCDDEEFF}: groups at 1, 10, 15, then the pairs at 20, 22 and 25 to 35.
  if (guid.size() != 38) return guid;
  std::wstring squashed;
  const auto reversed = [&](std::size_t at, std::size_t count) {
    for (std::size_t i = count; i > 0; --i) squashed += guid[at + i - 1];
  };
  reversed(1, 8);
  reversed(10, 4);
  reversed(15, 4);
  for (const std::size_t at : {20, 22, 25, 27, 29, 31, 33, 35}) {
    squashed += guid[at + 1];
    squashed += guid[at];
  }
  return squashed;
}

bool PublishFeatures(const std::wstring& product_code) {
  const std::wstring squashed = SquashGuid(product_code);
  HKEY written = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kWrittenKey + squashed).c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                    &written) != ERROR_SUCCESS) {
    return false;
  }
  HKEY read = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kReadKey + squashed).c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &read, nullptr) != ERROR_SUCCESS) {
    RegCloseKey(written);
    return false;
  }
  bool copied = true;
  std::size_t count = 0;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD name_size = 256;
    std::vector<BYTE> data(4096);
    DWORD data_size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LONG result =
        RegEnumValueW(written, index, name, &name_size, nullptr, &type, data.data(), &data_size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS ||
        RegSetValueExW(read, name, 0, type, data.data(), data_size) != ERROR_SUCCESS) {
      copied = false;
      break;
    }
    ++count;
  }
  RegCloseKey(read);
  RegCloseKey(written);
  return copied && count > 0;
}

InstalledPackage::InstalledPackage(const std::wstring& file_name, std::wstring product_code,
                                   const std::wstring& properties)
    : path_(frame_test::ProgramFolder() + L"\\" + file_name), code_(std::move(product_code)) {
  result_ = frame_test::Run(L"msiexec.exe /i \"" + path_ + L"\" /qn " + properties).exit_code;
  if (result_ == 0 && !PublishFeatures(code_)) result_ = ERROR_INSTALL_FAILURE;
}

InstalledPackage::~InstalledPackage() {
  if (MsiQueryProductStateW(code_.c_str()) == INSTALLSTATE_DEFAULT) {
    frame_test::Run(L"msiexec.exe /x " + code_ + L" /qn");
  }
  const std::wstring squashed = SquashGuid(code_);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (kReadKey + squashed).c_str(), KEY_WOW64_64KEY, 0);
}

}  // namespace ruskel_test
