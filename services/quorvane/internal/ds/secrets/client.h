// The secrets client through which the directory service obtains bind credentials (the credentials store
// implements it).
#pragma once

#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"

namespace quorvane::ds::secrets {

struct Credentials {
  std::string login;
  std::string password;
};

class Client {
 public:
  virtual ~Client() = default;

  virtual platform::Result<void> DeleteCertificate(const platform::Context& ctx, std::string_view id) = 0;
  virtual platform::Result<std::string> GetCertificate(const platform::Context& ctx, std::string_view id) = 0;
  virtual platform::Result<Credentials> GetCredentials(const platform::Context& ctx, std::string_view id) = 0;
  // Stores a certificate; gives its new credential identifier.
  virtual platform::Result<std::string> SaveCertificate(const platform::Context& ctx, std::string_view certificate,
                                                        std::string_view description) = 0;
};

}  // namespace quorvane::ds::secrets
