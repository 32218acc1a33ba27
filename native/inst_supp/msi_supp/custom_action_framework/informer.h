// The informer tells an outer program that drives the installation (the uninstaller is one) about errors,
// notices and questions, as marker messages, and keeps its answer. It is enabled exactly when the
// installation-wide setting "ENABLE_COMMON_ERRORS" is "1"; errors and notices are written to the installer
// log either way. Making one switches the process to the installation's language ("CURRENT_LANGUAGE"), which
// selects the language of all later error texts.
//
//   std::unique_ptr<CustomActionFramework::Informer> informer = CustomActionFramework::CreateInformer();
//   informer->ReportError(error);
//   if (informer->IsEnabled()) {
//     informer->AskUser(L"Services", L"Stop them?", MB_YESNO);
//     const std::int32_t answer = informer->GetLastResult();
//   }
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/noncopyable.h"

namespace CustomActionFramework {

class Informer : Common::NonCopyable {
 public:
  virtual ~Informer() = default;
  // Every message goes through SendMessage, whose answer becomes the last result.
  virtual void SendMessage(const std::wstring& text) = 0;
  virtual void ReportError(const Common::Error& error) = 0;
  virtual void ReportFatalError(const Common::Error& error) = 0;
  virtual void ReportMessage(const std::wstring& text) = 0;
  virtual void ReportFilesInUse(const std::wstring& text) = 0;
  virtual void ReportRequiredServices(const std::wstring& text) = 0;
  virtual void AskUser(const std::wstring& caption, const std::wstring& text, std::int32_t flags) = 0;
  // The answer to the last message sent; -1 before the first and after a failed send.
  virtual std::int32_t GetLastResult() = 0;
  virtual bool IsEnabled() = 0;
};

class InformerImpl final : public Informer {
 public:
  // storage: anything with GetProperty(name, value&) -> bool, such as the common branch of CustomActionData.
  // A refused read throws 0x450005 naming the property.
  template <typename Storage>
  InformerImpl(MSIHANDLE install, Storage& storage) : install_(install) {
    enabled_ = GetProperty(storage, kEnableSetting) == L"1";
    SwitchLanguage(GetProperty(storage, kLanguageSetting));
  }

  void SendMessage(const std::wstring& text) override;
  void ReportError(const Common::Error& error) override;
  void ReportFatalError(const Common::Error& error) override;
  void ReportMessage(const std::wstring& text) override;
  void ReportFilesInUse(const std::wstring& text) override;
  void ReportRequiredServices(const std::wstring& text) override;
  void AskUser(const std::wstring& caption, const std::wstring& text, std::int32_t flags) override;
  std::int32_t GetLastResult() override { return last_result_; }
  bool IsEnabled() override { return enabled_; }

  static constexpr wchar_t kEnableSetting[] = L"ENABLE_COMMON_ERRORS";
  static constexpr wchar_t kLanguageSetting[] = L"CURRENT_LANGUAGE";

 private:
  template <typename Storage>
  static std::wstring GetProperty(Storage& storage, const wchar_t* name) {
    std::wstring value;
    if (!storage.GetProperty(std::wstring(name), value)) ThrowGetPropertyFailed(name);
    return value;
  }
  [[noreturn]] static void ThrowGetPropertyFailed(const wchar_t* name);
  // The resource library's answer is ignored: it decides what an empty or unknown code does.
  static void SwitchLanguage(const std::wstring& language);
  void SendIfEnabled(const std::wstring& text);

  MSIHANDLE install_;
  bool enabled_ = false;
  std::int32_t last_result_ = -1;
};

// One informational message whose text is field 0; the installer's answer, -1 when it could not be sent.
// Each step is written to the installer log as a "TAVRIX:SendMessageToInstaller: " line.
std::int32_t SendMessageToInstaller(MSIHANDLE install, const std::wstring& text);

// The informer of the running action, over the common branch of its CustomActionData.
std::unique_ptr<Informer> CreateInformer();
// The informer of an action that runs outside the runner (the older-style exports), over the common branch
// of the installation's CustomActionData; throws 0x450005 when that branch cannot be read.
std::unique_ptr<Informer> CreateInformer(MSIHANDLE install);
// That informer's report of the error; when no informer can be made, the error's "TAVRIX:" line alone.
void ReportError(MSIHANDLE install, const Common::Error& error) noexcept;

}  // namespace CustomActionFramework
