#include "inst_supp/msi_supp/custom_action_framework/informer.h"

#include <msiquery.h>

#include "common/resource/resource_api.h"
#include "common/text.h"
#include "common/unique_handle.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/serialized_object.h"

namespace CustomActionFramework {

void InformerImpl::ThrowGetPropertyFailed(const wchar_t* name) {
  throw MakeFrameworkError(COMMON_ERROR_SITE_AT("inst_supp/msi_supp/custom_action_framework/informer",
                                                "CustomActionFramework::InformerImpl::GetProperty", __LINE__),
                           kGetPropertyErrorCode, name);
}

void InformerImpl::SwitchLanguage(const std::wstring& language) {
  std::string code;
  Common::EncodeUtf8(code, language.c_str());
  ResourceApi::SwitchLanguage(code.c_str());
}

void InformerImpl::SendMessage(const std::wstring& text) { last_result_ = SendMessageToInstaller(install_, text); }

void InformerImpl::SendIfEnabled(const std::wstring& text) {
  if (enabled_) SendMessage(text);
}

void InformerImpl::ReportError(const Common::Error& error) {
  msi_api::logf(install_, L"TAVRIX:%s", Common::FormatErrorChain(error).c_str());
  SendIfEnabled(msi_supp::MakeErrorMarker(error));
}

void InformerImpl::ReportFatalError(const Common::Error& error) {
  msi_api::logf(install_, L"TAVRIX:%s", Common::FormatErrorChain(error).c_str());
  SendIfEnabled(msi_supp::MakeFatalErrorMarker(error));
}

void InformerImpl::ReportMessage(const std::wstring& text) {
  msi_api::logf(install_, L"TAVRIX:%s", text.c_str());
  SendIfEnabled(msi_supp::MakeMessageMarker(msi_supp::kGeneralInformation, text));
}

void InformerImpl::ReportFilesInUse(const std::wstring& text) {
  SendIfEnabled(msi_supp::MakeMessageMarker(msi_supp::kFilesInUse, text));
}

void InformerImpl::ReportRequiredServices(const std::wstring& text) {
  SendIfEnabled(msi_supp::MakeMessageMarker(msi_supp::kRequireServices, text));
}

void InformerImpl::AskUser(const std::wstring& caption, const std::wstring& text, std::int32_t flags) {
  SendIfEnabled(msi_supp::MakeInteractionMarker({caption, text, flags}));
}

std::int32_t SendMessageToInstaller(MSIHANDLE install, const std::wstring& text) {
  msi_api::log(install, L"TAVRIX:SendMessageToInstaller: started");
  const Common::MsiHandle record(MsiCreateRecord(0));
  if (!record) {
    msi_api::logf(install, L"TAVRIX:SendMessageToInstaller: MsiCreateRecord failed due to error: %u",
                  static_cast<unsigned>(GetLastError()));
    return -1;
  }
  msi_api::log(install, L"TAVRIX:SendMessageToInstaller: MsiCreateRecord succeeded");
  // Field 0 is a template the installer formats: the text goes in escaped, so that a bracketed name or an
  // error text reaches the interface as written.
  if (MsiRecordSetStringW(record.get(), 0, msi_api::escape_formatting(text).c_str()) != ERROR_SUCCESS) {
    msi_api::logf(install, L"TAVRIX:SendMessageToInstaller: MsiRecordSetString failed due to error: %u",
                  static_cast<unsigned>(GetLastError()));
    return -1;
  }
  msi_api::log(install, L"TAVRIX:SendMessageToInstaller: MsiRecordSetStringW succeeded");
  const int answer = MsiProcessMessage(install, INSTALLMESSAGE_INFO, record.get());
  if (answer == -1) {
    msi_api::logf(install, L"TAVRIX:SendMessageToInstaller: MsiProcessMessage failed due to error: %u",
                  static_cast<unsigned>(GetLastError()));
  } else {
    msi_api::log(install, L"TAVRIX:SendMessageToInstaller: message sent");
  }
  return answer;
}

std::unique_ptr<Informer> CreateInformer() {
  const std::shared_ptr<CustomActionData> common = OpenCustomActionData(kCommonFamily);
  return std::make_unique<InformerImpl>(CreateContextForReading()->GetHandle(), *common);
}

std::unique_ptr<Informer> CreateInformer(MSIHANDLE install) {
  const std::unique_ptr<CustomActionData> common(CustomActionData::Open(install, kCommonFamily));
  if (common == nullptr) throw MakeFrameworkError(COMMON_ERROR_SITE, kGetPropertyErrorCode, InformerImpl::kEnableSetting);
  return std::make_unique<InformerImpl>(install, *common);
}

void ReportError(MSIHANDLE install, const Common::Error& error) noexcept {
  try {
    CreateInformer(install)->ReportError(error);
  } catch (...) {
    msi_api::logf(install, L"TAVRIX:%s", Common::FormatErrorChain(error).c_str());
  }
}

}  // namespace CustomActionFramework
