// Test helper: the real installer interface with every operation forwarded, for fakes that answer a few
// operations themselves and leave the rest to Windows Installer.
//
//   class NoFeatures final : public inst_supp_test::ForwardingWinApi {
//     UINT EnumFeatures(...) override { return ERROR_NO_MORE_ITEMS; }
//   };
#pragma once

#include <string>

#include "inst_supp/msi_api/win_api.h"

namespace inst_supp_test {

class ForwardingWinApi : public MsiApi::WinApi {
 public:
  UINT EnumProducts(DWORD index, std::wstring& product) override { return real_.EnumProducts(index, product); }
  UINT EnumRelatedProducts(const std::wstring& code, DWORD reserved, DWORD index, std::wstring& product) override {
    return real_.EnumRelatedProducts(code, reserved, index, product);
  }
  UINT EnumFeatures(const std::wstring& product, DWORD index, std::wstring& feature, std::wstring& parent) override {
    return real_.EnumFeatures(product, index, feature, parent);
  }
  INSTALLSTATE QueryProductState(const std::wstring& product) override { return real_.QueryProductState(product); }
  INSTALLSTATE QueryFeatureState(const std::wstring& product, const std::wstring& feature) override {
    return real_.QueryFeatureState(product, feature);
  }
  INSTALLSTATE GetComponentPath(const std::wstring& product, const std::wstring& component, LPWSTR buffer,
                                LPDWORD count) override {
    return real_.GetComponentPath(product, component, buffer, count);
  }
  UINT GetProductInfo(const std::wstring& product, const std::wstring& property, LPWSTR buffer,
                      LPDWORD count) override {
    return real_.GetProductInfo(product, property, buffer, count);
  }
  MSICONDITION EvaluateCondition(MSIHANDLE install, const std::wstring& condition) override {
    return real_.EvaluateCondition(install, condition);
  }
  UINT GetFeatureState(MSIHANDLE install, const std::wstring& feature, INSTALLSTATE* installed,
                       INSTALLSTATE* action) override {
    return real_.GetFeatureState(install, feature, installed, action);
  }
  UINT SetFeatureState(MSIHANDLE install, const std::wstring& feature, INSTALLSTATE state) override {
    return real_.SetFeatureState(install, feature, state);
  }
  UINT GetComponentState(MSIHANDLE install, const std::wstring& component, INSTALLSTATE* installed,
                         INSTALLSTATE* action) override {
    return real_.GetComponentState(install, component, installed, action);
  }
  bool GetMode(MSIHANDLE install, MSIRUNMODE mode) override { return real_.GetMode(install, mode); }
  UINT GetProperty(MSIHANDLE install, const std::wstring& name, LPWSTR buffer, LPDWORD count) override {
    return real_.GetProperty(install, name, buffer, count);
  }
  UINT SetProperty(MSIHANDLE install, const std::wstring& name, const std::wstring& value) override {
    return real_.SetProperty(install, name, value);
  }
  MSIHANDLE GetActiveDatabase(MSIHANDLE install) override { return real_.GetActiveDatabase(install); }
  UINT GetSummaryInformation(MSIHANDLE database, LPCWSTR package, MSIHANDLE* summary) override {
    return real_.GetSummaryInformation(database, package, summary);
  }
  UINT SummaryInfoGetProperty(MSIHANDLE summary, UINT property, UINT* type, INT* number, FILETIME* time,
                              LPWSTR buffer, LPDWORD count) override {
    return real_.SummaryInfoGetProperty(summary, property, type, number, time, buffer, count);
  }
  UINT DatabaseOpenView(MSIHANDLE database, const std::wstring& query, MSIHANDLE* view) override {
    return real_.DatabaseOpenView(database, query, view);
  }
  UINT ViewExecute(MSIHANDLE view, MSIHANDLE parameters) override { return real_.ViewExecute(view, parameters); }
  UINT ViewFetch(MSIHANDLE view, MSIHANDLE* record) override { return real_.ViewFetch(view, record); }
  UINT ViewClose(MSIHANDLE view) override { return real_.ViewClose(view); }
  UINT DatabaseCommit(MSIHANDLE database) override { return real_.DatabaseCommit(database); }
  UINT RecordReadStream(MSIHANDLE record, UINT field, char* buffer, LPDWORD count) override {
    return real_.RecordReadStream(record, field, buffer, count);
  }
  UINT RecordSetStream(MSIHANDLE record, UINT field, const std::wstring& path) override {
    return real_.RecordSetStream(record, field, path);
  }

 protected:
  MsiApi::WinApiImpl real_;
};

}  // namespace inst_supp_test
