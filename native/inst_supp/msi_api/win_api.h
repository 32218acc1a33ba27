// The Windows Installer as an interface: one virtual operation per installer function that the native
// installer code calls, each answering the installer's result unchanged, so that commands take the installer
// as a seam and callers test particular codes themselves (an unknown feature, the end of an enumeration).
//
//   std::shared_ptr<MsiApi::WinApi> api = MsiApi::CreateWinApi();
//   INSTALLSTATE installed, action;
//   if (api->GetComponentState(install, L"Service", &installed, &action) != ERROR_SUCCESS) ...;
#pragma once

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <memory>
#include <string>

#include "common/noncopyable.h"
#include "common/unique_handle.h"

namespace MsiApi {

// Product and feature codes fit this many characters with their terminator.
inline constexpr DWORD kCodeBufferSize = 40;

class WinApi : Common::NonCopyable {
 public:
  virtual ~WinApi() = default;
  // The out texts are empty when the call fails.
  virtual UINT EnumProducts(DWORD index, std::wstring& product) = 0;
  virtual UINT EnumRelatedProducts(const std::wstring& upgrade_code, DWORD reserved, DWORD index,
                                   std::wstring& product) = 0;
  virtual UINT EnumFeatures(const std::wstring& product, DWORD index, std::wstring& feature,
                            std::wstring& parent) = 0;
  virtual INSTALLSTATE QueryProductState(const std::wstring& product) = 0;
  virtual INSTALLSTATE QueryFeatureState(const std::wstring& product, const std::wstring& feature) = 0;
  virtual INSTALLSTATE GetComponentPath(const std::wstring& product, const std::wstring& component,
                                        LPWSTR buffer, LPDWORD count) = 0;
  virtual UINT GetProductInfo(const std::wstring& product, const std::wstring& property, LPWSTR buffer,
                              LPDWORD count) = 0;
  virtual MSICONDITION EvaluateCondition(MSIHANDLE install, const std::wstring& condition) = 0;
  virtual UINT GetFeatureState(MSIHANDLE install, const std::wstring& feature, INSTALLSTATE* installed,
                               INSTALLSTATE* action) = 0;
  virtual UINT SetFeatureState(MSIHANDLE install, const std::wstring& feature, INSTALLSTATE state) = 0;
  virtual UINT GetComponentState(MSIHANDLE install, const std::wstring& component, INSTALLSTATE* installed,
                                 INSTALLSTATE* action) = 0;
  virtual bool GetMode(MSIHANDLE install, MSIRUNMODE mode) = 0;
  virtual UINT GetProperty(MSIHANDLE install, const std::wstring& name, LPWSTR buffer, LPDWORD count) = 0;
  virtual UINT SetProperty(MSIHANDLE install, const std::wstring& name, const std::wstring& value) = 0;
  // 0 on failure; the caller closes the handle.
  virtual MSIHANDLE GetActiveDatabase(MSIHANDLE install) = 0;
  // Read only; database 0 with a package path, or a database and no path (null).
  virtual UINT GetSummaryInformation(MSIHANDLE database, LPCWSTR package, MSIHANDLE* summary) = 0;
  virtual UINT SummaryInfoGetProperty(MSIHANDLE summary, UINT property, UINT* type, INT* number,
                                      FILETIME* time, LPWSTR buffer, LPDWORD count) = 0;
  virtual UINT DatabaseOpenView(MSIHANDLE database, const std::wstring& query, MSIHANDLE* view) = 0;
  virtual UINT ViewExecute(MSIHANDLE view, MSIHANDLE parameters) = 0;
  virtual UINT ViewFetch(MSIHANDLE view, MSIHANDLE* record) = 0;
  virtual UINT ViewClose(MSIHANDLE view) = 0;
  virtual UINT DatabaseCommit(MSIHANDLE database) = 0;
  // Asks for as many bytes as count says the buffer holds; count becomes the bytes read.
  virtual UINT RecordReadStream(MSIHANDLE record, UINT field, char* buffer, LPDWORD count) = 0;
  virtual UINT RecordSetStream(MSIHANDLE record, UINT field, const std::wstring& path) = 0;
};

// The installer's own functions, without state.
class WinApiImpl final : public WinApi {
 public:
  UINT EnumProducts(DWORD index, std::wstring& product) override;
  UINT EnumRelatedProducts(const std::wstring& upgrade_code, DWORD reserved, DWORD index,
                           std::wstring& product) override;
  UINT EnumFeatures(const std::wstring& product, DWORD index, std::wstring& feature,
                    std::wstring& parent) override;
  INSTALLSTATE QueryProductState(const std::wstring& product) override;
  INSTALLSTATE QueryFeatureState(const std::wstring& product, const std::wstring& feature) override;
  INSTALLSTATE GetComponentPath(const std::wstring& product, const std::wstring& component, LPWSTR buffer,
                                LPDWORD count) override;
  UINT GetProductInfo(const std::wstring& product, const std::wstring& property, LPWSTR buffer,
                      LPDWORD count) override;
  MSICONDITION EvaluateCondition(MSIHANDLE install, const std::wstring& condition) override;
  UINT GetFeatureState(MSIHANDLE install, const std::wstring& feature, INSTALLSTATE* installed,
                       INSTALLSTATE* action) override;
  UINT SetFeatureState(MSIHANDLE install, const std::wstring& feature, INSTALLSTATE state) override;
  UINT GetComponentState(MSIHANDLE install, const std::wstring& component, INSTALLSTATE* installed,
                         INSTALLSTATE* action) override;
  bool GetMode(MSIHANDLE install, MSIRUNMODE mode) override;
  UINT GetProperty(MSIHANDLE install, const std::wstring& name, LPWSTR buffer, LPDWORD count) override;
  UINT SetProperty(MSIHANDLE install, const std::wstring& name, const std::wstring& value) override;
  MSIHANDLE GetActiveDatabase(MSIHANDLE install) override;
  UINT GetSummaryInformation(MSIHANDLE database, LPCWSTR package, MSIHANDLE* summary) override;
  UINT SummaryInfoGetProperty(MSIHANDLE summary, UINT property, UINT* type, INT* number, FILETIME* time,
                              LPWSTR buffer, LPDWORD count) override;
  UINT DatabaseOpenView(MSIHANDLE database, const std::wstring& query, MSIHANDLE* view) override;
  UINT ViewExecute(MSIHANDLE view, MSIHANDLE parameters) override;
  UINT ViewFetch(MSIHANDLE view, MSIHANDLE* record) override;
  UINT ViewClose(MSIHANDLE view) override;
  UINT DatabaseCommit(MSIHANDLE database) override;
  UINT RecordReadStream(MSIHANDLE record, UINT field, char* buffer, LPDWORD count) override;
  UINT RecordSetStream(MSIHANDLE record, UINT field, const std::wstring& path) override;
};

std::shared_ptr<WinApi> CreateWinApi();

// One owner for an installer handle (0 holds none): the core's, closed with MsiCloseHandle when it goes.
using MsiHandle = Common::MsiHandle;

}  // namespace MsiApi
