// The Windows Installer wrapper that the custom actions share: `WinApi`, one thin call per installer function,
// so that commands take the installer as an interface, and `Product`, the installed-product wrapper over it.
//
//   std::shared_ptr<MsiApi::WinApi> api = MsiApi::CreateWinApi();
//   INSTALLSTATE installed, action;
//   if (api->MsiGetComponentStateW(install, L"Service", &installed, &action) != ERROR_SUCCESS) ...;
#pragma once

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <memory>

#include "common/noncopyable.h"

namespace MsiApi {

class WinApi : Common::NonCopyable {
 public:
  virtual ~WinApi() = default;
  virtual UINT MsiGetComponentStateW(MSIHANDLE install, LPCWSTR component, INSTALLSTATE* installed,
                                     INSTALLSTATE* action) = 0;
  virtual UINT MsiGetFeatureStateW(MSIHANDLE install, LPCWSTR feature, INSTALLSTATE* installed,
                                   INSTALLSTATE* action) = 0;
};

// The installer's own functions, without state.
class WinApiImpl final : public WinApi {
 public:
  UINT MsiGetComponentStateW(MSIHANDLE install, LPCWSTR component, INSTALLSTATE* installed,
                             INSTALLSTATE* action) override;
  UINT MsiGetFeatureStateW(MSIHANDLE install, LPCWSTR feature, INSTALLSTATE* installed,
                           INSTALLSTATE* action) override;
};

std::shared_ptr<WinApi> CreateWinApi();

class Product : Common::NonCopyable {
 public:
  virtual ~Product() = default;
  // The installer functions the product's operations go through.
  virtual std::shared_ptr<WinApi> GetWinApi() const = 0;
};

class ProductImpl final : public Product {
 public:
  explicit ProductImpl(std::shared_ptr<WinApi> api) : api_(std::move(api)) {}
  std::shared_ptr<WinApi> GetWinApi() const override { return api_; }

 private:
  std::shared_ptr<WinApi> api_;
};

}  // namespace MsiApi
