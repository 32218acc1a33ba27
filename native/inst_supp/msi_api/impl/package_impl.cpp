#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "common/unique_handle.h"
#include "inst_supp/msi_api/impl/errors.h"
#include "inst_supp/msi_api/package.h"

namespace MsiApi {
namespace {

constexpr char kUnit[] = "inst_supp\\msi_api\\impl\\package_impl";
constexpr DWORD kStreamChunk = 4096;
constexpr UINT kTextType = 30;  // VT_LPSTR

using detail::Throw;

std::int32_t Signed(UINT result) {
  return static_cast<std::int32_t>(result);
}

}  // namespace

MSIHANDLE PackageImpl::GetSummaryInformation(const std::wstring& package) {
  MSIHANDLE summary = 0;
  const UINT result = api_->GetSummaryInformation(0, package.c_str(), &summary);
  if (result != ERROR_SUCCESS) {
    Throw(
        COMMON_ERROR_SITE_AT(kUnit, "MsiApi::PackageImpl::GetSummaryInformation", 30),
        kGetSummaryByPathErrorCode,
        Common::Format(std::wstring(L"Failed to get the summary information from package '{0}'."), {package}),
        Signed(result));
  }
  return summary;
}

MSIHANDLE PackageImpl::GetSummaryInformation(MSIHANDLE database) {
  MSIHANDLE summary = 0;
  const UINT result = api_->GetSummaryInformation(database, nullptr, &summary);
  if (result != ERROR_SUCCESS) {
    Throw(COMMON_ERROR_SITE_AT(kUnit, "MsiApi::PackageImpl::GetSummaryInformation", 42),
          kGetSummaryByDatabaseErrorCode, L"Failed to get the summary information from the package.",
          Signed(result));
  }
  return summary;
}

std::wstring PackageImpl::GetStringSummaryInfoProperty(MSIHANDLE summary, UINT property) {
  const auto& site = COMMON_ERROR_SITE_AT(kUnit, "MsiApi::PackageImpl::GetStringSummaryInfoProperty", 54);
  const std::wstring message = Common::Format(
      std::wstring(L"Failed to get property '{0}' of the summary information from the package."),
      {std::to_wstring(property)});
  UINT type = 0;
  INT number = 0;
  FILETIME time{};
  wchar_t empty[1] = {0};
  DWORD count = 0;
  UINT result = api_->SummaryInfoGetProperty(summary, property, &type, &number, &time, empty, &count);
  if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA)
    Throw(site, kSummaryPropertyErrorCode, message, Signed(result));
  if (type != kTextType) Throw(site, kSummaryPropertyErrorCode, message, std::nullopt);
  std::vector<wchar_t> text(static_cast<std::size_t>(count) + 1, 0);
  count += 1;
  result = api_->SummaryInfoGetProperty(summary, property, &type, &number, &time, text.data(), &count);
  if (result != ERROR_SUCCESS) Throw(site, kSummaryPropertyErrorCode, message, Signed(result));
  return std::wstring(text.data());
}

namespace {

// The record holding the Data stream of the Binary row named stream.
MsiHandle FetchBinaryRow(WinApi& api, MSIHANDLE database, const std::wstring& stream, const Common::ErrorLocation& site,
                         const std::wstring& message) {
  MsiHandle view;
  UINT result = api.DatabaseOpenView(database, L"SELECT `Data` FROM `Binary` WHERE `Name` = ?", view.put());
  if (result != ERROR_SUCCESS) Throw(site, kExtractStreamErrorCode, message, Signed(result));
  MsiHandle parameters(::MsiCreateRecord(1));
  if (parameters.get() == 0) Throw(site, kExtractStreamErrorCode, message, ERROR_OUTOFMEMORY);
  result = ::MsiRecordSetStringW(parameters.get(), 1, stream.c_str());
  if (result == ERROR_SUCCESS) result = api.ViewExecute(view.get(), parameters.get());
  if (result != ERROR_SUCCESS) Throw(site, kExtractStreamErrorCode, message, Signed(result));
  MsiHandle record;
  result = api.ViewFetch(view.get(), record.put());
  if (result != ERROR_SUCCESS) Throw(site, kExtractStreamErrorCode, message, Signed(result));
  return record;
}

// The stream's bytes, chunk by chunk, to take; fail gets the cause of a failed read and throws.
template <typename Take, typename Fail>
void ReadStream(WinApi& api, MSIHANDLE record, Take take, Fail fail) {
  std::vector<char> buffer(kStreamChunk);
  DWORD read = 0;
  do {
    read = kStreamChunk;
    const UINT result = api.RecordReadStream(record, 1, buffer.data(), &read);
    if (result != ERROR_SUCCESS) fail(Signed(result));
    if (read > kStreamChunk) fail(std::nullopt);
    take(buffer.data(), read);
  } while (read == kStreamChunk);
}

}  // namespace

void PackageImpl::ExtractDataFromBinaryTableToFile(MSIHANDLE database, const std::wstring& stream,
                                                   const std::wstring& path) {
  const auto& site = COMMON_ERROR_SITE_AT(kUnit, "MsiApi::PackageImpl::ExtractDataFromBinaryTableToFile", 76);
  const std::wstring message =
      Common::Format(std::wstring(L"Failed to extract stream '{0}' to file '{1}'."), {stream, path});
  const MsiHandle record = FetchBinaryRow(*api_, database, stream, site, message);
  Common::KernelHandle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Throw(site, kExtractStreamErrorCode, message, static_cast<std::int32_t>(::GetLastError()));
  // A copy that breaks off leaves no partial file behind.
  auto fail = [&](std::optional<std::int32_t> cause) {
    file.reset();
    ::DeleteFileW(path.c_str());
    Throw(site, kExtractStreamErrorCode, message, cause);
  };
  ReadStream(*api_, record.get(), [&](const char* bytes, DWORD count) {
    DWORD written = 0;
    if (count != 0 && !::WriteFile(file.get(), bytes, count, &written, nullptr)) {
      fail(static_cast<std::int32_t>(::GetLastError()));
    }
    if (written != count) fail(std::nullopt);
  }, fail);
}

std::string PackageImpl::ReadBinaryTableData(MSIHANDLE database, const std::wstring& stream) {
  const auto& site = COMMON_ERROR_SITE_AT(kUnit, "MsiApi::PackageImpl::ReadBinaryTableData", 130);
  const std::wstring message = Common::Format(std::wstring(L"Failed to extract stream '{0}'."), {stream});
  const MsiHandle record = FetchBinaryRow(*api_, database, stream, site, message);
  std::string data;
  ReadStream(*api_, record.get(), [&](const char* bytes, DWORD count) { data.append(bytes, count); },
             [&](std::optional<std::int32_t> cause) { Throw(site, kExtractStreamErrorCode, message, cause); });
  return data;
}

void PackageImpl::LoadFileToBinaryTable(MSIHANDLE database, const std::wstring& path,
                                        const std::wstring& stream) {
  const auto& site = COMMON_ERROR_SITE_AT(kUnit, "MsiApi::PackageImpl::LoadFileToBinaryTable", 123);
  const std::wstring message =
      Common::Format(std::wstring(L"Failed to load file '{0}' into table 'Binary'."), {path});
  MsiHandle view;
  UINT result =
      api_->DatabaseOpenView(database, L"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)", view.put());
  if (result != ERROR_SUCCESS) Throw(site, kLoadFileErrorCode, message, Signed(result));
  MsiHandle parameters(::MsiCreateRecord(2));
  if (parameters.get() == 0) Throw(site, kLoadFileErrorCode, message, ERROR_OUTOFMEMORY);
  result = ::MsiRecordSetStringW(parameters.get(), 1, stream.c_str());
  if (result == ERROR_SUCCESS) result = api_->RecordSetStream(parameters.get(), 2, path);
  if (result == ERROR_SUCCESS) result = api_->ViewExecute(view.get(), parameters.get());
  if (result == ERROR_SUCCESS) result = api_->ViewClose(view.get());
  if (result != ERROR_SUCCESS) Throw(site, kLoadFileErrorCode, message, Signed(result));
}

std::shared_ptr<Package> CreatePackage(std::shared_ptr<WinApi> api) {
  return std::make_shared<PackageImpl>(std::move(api));
}

}  // namespace MsiApi
