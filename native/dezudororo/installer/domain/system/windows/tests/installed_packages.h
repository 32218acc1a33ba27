// Test packages installed for the uninstaller's tests: msiexec /i ... /qn, and then the package's features
// published where Wine's MsiEnumFeaturesW reads them. Wine writes a product's feature names under
// HKLM\Software\Classes\Installer\Features\<squashed code> only, while its enumeration reads
// HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\Features\<squashed code> (64-bit view); the copy
// makes the features enumerate as on Windows.
//
//   ruskel_test::InstalledPackage package(L"ruskel_family_upper.msi", kUpperCode, L"ADDLOCAL=Pellandor");
//   ASSERT_EQ(package.result(), 0u);   // removed again when package goes
#pragma once

#include <windows.h>

#include <string>

namespace ruskel_test {

// The registry form of a GUID "{...}": its first three groups reversed, the last two swapped in nibble pairs.
std::wstring SquashGuid(const std::wstring& guid);

// Copies the names of the product's features from the key Wine writes to the key its enumeration reads.
// False when there is nothing to copy or a write fails.
bool PublishFeatures(const std::wstring& product_code);

class InstalledPackage {
 public:
  // The package file of the program folder, installed with the properties (features published after a
  // successful run).
  InstalledPackage(const std::wstring& file_name, std::wstring product_code, const std::wstring& properties);
  // Removes the product when it is installed.
  ~InstalledPackage();
  InstalledPackage(const InstalledPackage&) = delete;
  InstalledPackage& operator=(const InstalledPackage&) = delete;

  DWORD result() const { return result_; }
  const std::wstring& path() const { return path_; }
  const std::wstring& code() const { return code_; }

 private:
  std::wstring path_;
  std::wstring code_;
  DWORD result_ = 0;
};

}  // namespace ruskel_test
