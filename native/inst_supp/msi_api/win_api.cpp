/*
 * Forwards each interface operation to one installer function, passing names as null-terminated
 * text and handing back the result without retrying or throwing. The enumerations go through local
 * zeroed buffers and set their out strings even on failure, while the text queries write straight
 * into the caller's buffer and count. No state is kept between calls, so sizing buffers, stepping
 * indexes and closing returned handles fall to the caller.
 */
#include "inst_supp/msi_api/win_api.h"

namespace MsiApi {
namespace {

// The text of a code buffer the installer filled, or empty when it left it untouched.
std::wstring CodeText(const wchar_t (&buffer)[kCodeBufferSize]) {
  // The bounded scan never reads past the array, even without a terminator; a 38-character braced
  // code yields a string of 38.
  return std::wstring(buffer, wcsnlen(buffer, kCodeBufferSize));
}

}  // namespace

// The caller starts at index 0 and adds one per call until ERROR_NO_MORE_ITEMS.
UINT WinApiImpl::EnumProducts(DWORD index, std::wstring& product) {
  wchar_t code[kCodeBufferSize] = {};
  const UINT result = ::MsiEnumProductsW(index, code);
  product = CodeText(code);
  return result;
}

UINT WinApiImpl::EnumRelatedProducts(const std::wstring& upgrade_code, DWORD, DWORD index,
                                     std::wstring& product) {
  wchar_t code[kCodeBufferSize] = {};
  // The caller's reserved argument is dropped, because the installer requires 0 there.
  const UINT result = ::MsiEnumRelatedProductsW(upgrade_code.c_str(), 0, index, code);
  product = CodeText(code);
  return result;
}

UINT WinApiImpl::EnumFeatures(const std::wstring& product, DWORD index, std::wstring& feature,
                              std::wstring& parent) {
  wchar_t name[kCodeBufferSize] = {};
  wchar_t parent_name[kCodeBufferSize] = {};
  const UINT result = ::MsiEnumFeaturesW(product.c_str(), index, name, parent_name);
  feature = CodeText(name);
  // Empty for a feature at the root of the tree.
  parent = CodeText(parent_name);
  return result;
}

INSTALLSTATE WinApiImpl::QueryProductState(const std::wstring& product) {
  return ::MsiQueryProductStateW(product.c_str());
}

INSTALLSTATE WinApiImpl::QueryFeatureState(const std::wstring& product, const std::wstring& feature) {
  return ::MsiQueryFeatureStateW(product.c_str(), feature.c_str());
}

INSTALLSTATE WinApiImpl::GetComponentPath(const std::wstring& product, const std::wstring& component,
                                          LPWSTR buffer, LPDWORD count) {
  // On entry count is the buffer's capacity with the terminator, on return the length without it.
  // After INSTALLSTATE_MOREDATA a retry therefore needs count + 1.
  return ::MsiGetComponentPathW(product.c_str(), component.c_str(), buffer, count);
}

UINT WinApiImpl::GetProductInfo(const std::wstring& product, const std::wstring& property, LPWSTR buffer,
                                LPDWORD count) {
  return ::MsiGetProductInfoW(product.c_str(), property.c_str(), buffer, count);
}

MSICONDITION WinApiImpl::EvaluateCondition(MSIHANDLE install, const std::wstring& condition) {
  // Not a boolean: MSICONDITION_NONE (2) and MSICONDITION_ERROR (3) are nonzero too, so compare
  // with MSICONDITION_TRUE.
  return ::MsiEvaluateConditionW(install, condition.c_str());
}

UINT WinApiImpl::GetFeatureState(MSIHANDLE install, const std::wstring& feature, INSTALLSTATE* installed,
                                 INSTALLSTATE* action) {
  return ::MsiGetFeatureStateW(install, feature.c_str(), installed, action);
}

UINT WinApiImpl::SetFeatureState(MSIHANDLE install, const std::wstring& feature, INSTALLSTATE state) {
  return ::MsiSetFeatureStateW(install, feature.c_str(), state);
}

UINT WinApiImpl::GetComponentState(MSIHANDLE install, const std::wstring& component, INSTALLSTATE* installed,
                                   INSTALLSTATE* action) {
  return ::MsiGetComponentStateW(install, component.c_str(), installed, action);
}

bool WinApiImpl::GetMode(MSIHANDLE install, MSIRUNMODE mode) {
  return ::MsiGetMode(install, mode) != FALSE;
}

UINT WinApiImpl::GetProperty(MSIHANDLE install, const std::wstring& name, LPWSTR buffer, LPDWORD count) {
  // An unset property succeeds with empty text. A five-character value in too small a buffer gives
  // ERROR_MORE_DATA and count 5, so the retry passes 6.
  return ::MsiGetPropertyW(install, name.c_str(), buffer, count);
}

UINT WinApiImpl::SetProperty(MSIHANDLE install, const std::wstring& name, const std::wstring& value) {
  // An empty value removes the property.
  return ::MsiSetPropertyW(install, name.c_str(), value.c_str());
}

MSIHANDLE WinApiImpl::GetActiveDatabase(MSIHANDLE install) {
  return ::MsiGetActiveDatabase(install);
}

UINT WinApiImpl::GetSummaryInformation(MSIHANDLE database, LPCWSTR package, MSIHANDLE* summary) {
  // The 0 allows no property updates through the summary handle.
  return ::MsiGetSummaryInformationW(database, package, 0, summary);
}

UINT WinApiImpl::SummaryInfoGetProperty(MSIHANDLE summary, UINT property, UINT* type, INT* number,
                                        FILETIME* time, LPWSTR buffer, LPDWORD count) {
  // The type received tells which of number, time or buffer was filled.
  return ::MsiSummaryInfoGetPropertyW(summary, property, type, number, time, buffer, count);
}

UINT WinApiImpl::DatabaseOpenView(MSIHANDLE database, const std::wstring& query, MSIHANDLE* view) {
  return ::MsiDatabaseOpenViewW(database, query.c_str(), view);
}

UINT WinApiImpl::ViewExecute(MSIHANDLE view, MSIHANDLE parameters) {
  return ::MsiViewExecute(view, parameters);
}

UINT WinApiImpl::ViewFetch(MSIHANDLE view, MSIHANDLE* record) {
  // Each success yields a new record handle for the caller to close; ERROR_NO_MORE_ITEMS ends the
  // rows.
  return ::MsiViewFetch(view, record);
}

UINT WinApiImpl::ViewClose(MSIHANDLE view) {
  // Ends the execution so the view can be executed again; the view handle itself still needs
  // closing.
  return ::MsiViewClose(view);
}

UINT WinApiImpl::DatabaseCommit(MSIHANDLE database) {
  return ::MsiDatabaseCommit(database);
}

UINT WinApiImpl::RecordReadStream(MSIHANDLE record, UINT field, char* buffer, LPDWORD count) {
  // Successive calls continue through the stream, and a count of 0 marks its end.
  return ::MsiRecordReadStream(record, field, buffer, count);
}

UINT WinApiImpl::RecordSetStream(MSIHANDLE record, UINT field, const std::wstring& path) {
  return ::MsiRecordSetStreamW(record, field, path.c_str());
}

std::shared_ptr<WinApi> CreateWinApi() {
  return std::make_shared<WinApiImpl>();
}

}  // namespace MsiApi
