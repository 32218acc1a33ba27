// The installer-package wrapper: summary information and the Binary table's streams, each failure thrown as a
// Common::Error of the module block 0x256 with the installer's or the system's result nested.
//
//   std::shared_ptr<MsiApi::WinApi> api = MsiApi::CreateWinApi();
//   MsiApi::MsiHandle database(api->GetActiveDatabase(install));
//   MsiApi::CreatePackage(api)->ExtractDataFromBinaryTableToFile(database.get(), L"fennik", path);
#pragma once

#include <memory>
#include <string>

#include "inst_supp/msi_api/win_api.h"

namespace MsiApi {

inline constexpr std::uint32_t kGetSummaryByDatabaseErrorCode = 0x2560003;
inline constexpr std::uint32_t kGetSummaryByPathErrorCode = 0x2560004;
inline constexpr std::uint32_t kSummaryPropertyErrorCode = 0x2560005;
inline constexpr std::uint32_t kExtractStreamErrorCode = 0x2560008;
inline constexpr std::uint32_t kLoadFileErrorCode = 0x2560009;

class Package : Common::NonCopyable {
 public:
  virtual ~Package() = default;
  // The caller closes the summary handles.
  virtual MSIHANDLE GetSummaryInformation(const std::wstring& package) = 0;
  virtual MSIHANDLE GetSummaryInformation(MSIHANDLE database) = 0;
  // A text property only.
  virtual std::wstring GetStringSummaryInfoProperty(MSIHANDLE summary, UINT property) = 0;
  // The Data stream of the Binary row named stream, into a file created anew without sharing. A file whose
  // copy fails is deleted again.
  virtual void ExtractDataFromBinaryTableToFile(MSIHANDLE database, const std::wstring& stream,
                                                const std::wstring& path) = 0;
  // A new Binary row; nothing is committed.
  virtual void LoadFileToBinaryTable(MSIHANDLE database, const std::wstring& path,
                                     const std::wstring& stream) = 0;
};

class PackageImpl final : public Package {
 public:
  explicit PackageImpl(std::shared_ptr<WinApi> api) : api_(std::move(api)) {}
  MSIHANDLE GetSummaryInformation(const std::wstring& package) override;
  MSIHANDLE GetSummaryInformation(MSIHANDLE database) override;
  std::wstring GetStringSummaryInfoProperty(MSIHANDLE summary, UINT property) override;
  void ExtractDataFromBinaryTableToFile(MSIHANDLE database, const std::wstring& stream,
                                        const std::wstring& path) override;
  void LoadFileToBinaryTable(MSIHANDLE database, const std::wstring& path,
                             const std::wstring& stream) override;
  // The Data stream of the Binary row named stream, in memory.
  std::string ReadBinaryTableData(MSIHANDLE database, const std::wstring& stream);

 private:
  std::shared_ptr<WinApi> api_;
};

std::shared_ptr<Package> CreatePackage(std::shared_ptr<WinApi> api);

}  // namespace MsiApi
