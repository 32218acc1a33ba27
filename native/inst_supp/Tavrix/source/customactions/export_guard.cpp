#include "inst_supp/Tavrix/source/customactions/export_guard.h"

#include <exception>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/text.h"
#include "inst_supp/msi_supp/custom_action/impl/action_logic.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/msi_db.h"

namespace Tavrix {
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

template <typename Write>
UINT Run(MSIHANDLE install, UINT failure, ActionBody action, Write write) noexcept {
  try {
    return action(install);
  } catch (...) {
    try {
      write(CaughtText());
    } catch (...) {
    }
    return failure;
  }
}

}  // namespace

UINT RunTavrixExport(MSIHANDLE install, const wchar_t* name, UINT failure, ActionBody action) noexcept {
  return Run(install, failure, action, [&](const std::wstring& text) {
    msi_api::logf(install, L"TAVRIX:%s: unexpected exception: %s", name, text.c_str());
  });
}

UINT RunTracedExport(MSIHANDLE install, const wchar_t* name, UINT failure, ActionBody action) noexcept {
  return Run(install, failure, action, [&](const std::wstring& text) {
    const std::shared_ptr<CustomAction::Tracer> tracer = CustomAction::MakeActionTracer(install, name);
    CustomAction::TraceLine(*tracer, L"unexpected exception: " + text);
  });
}

}  // namespace Tavrix
