#include "inst_supp/msi_supp/custom_action_framework/export_guard.h"

#include <exception>
#include <string>

#include "common/error.h"
#include "common/text.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/msi_db.h"

namespace CustomActionFramework {
namespace {

// The text of the exception being handled.
std::wstring CaughtText() {
  try {
    throw;
  } catch (const Common::Error& error) {
    return Common::FormatErrorChain(error);
  } catch (const msier::query& error) {
    return error.what();
  } catch (const msier::system& error) {
    return L"installer result " + std::to_wstring(error.code());
  } catch (const std::exception& error) {
    return Common::Utf8ToWide(error.what());
  } catch (...) {
    return L"unknown error";
  }
}

}  // namespace

void LogUnexpectedException(MSIHANDLE install, const wchar_t* label) noexcept {
  try {
    msi_api::log(install, std::wstring(label) + L": unexpected exception: " + CaughtText());
  } catch (...) {
    // Out of memory for the line itself: the caller's result still reaches the installer.
  }
}

UINT RunGuardedExport(MSIHANDLE install, const wchar_t* label, UINT failure, ExportBody body) noexcept {
  try {
    return body(install);
  } catch (...) {
    LogUnexpectedException(install, label);
    return failure;
  }
}

}  // namespace CustomActionFramework
