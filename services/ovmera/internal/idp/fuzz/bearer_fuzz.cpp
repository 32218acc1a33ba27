// Bearer tokens from outside (JWTs and "pki." tokens): any text is accepted with claims or refused with an
// error; it never crashes the provider, and a refused "pki." token never yields claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/log/log.h"
#include "platform/fuzz/scratch.h"

namespace {

ovmera::idp::Manager& Provider() {
  static const std::shared_ptr<ovmera::idp::Manager> idp = [] {
    ::setenv("AGENT_HOME", platform::fuzz::ScratchFolder("ovmera-bearer-fuzz").c_str(), 1);
    if (!ovmera::fs::InitFromExecutable("/opt/x/ovmera")) std::abort();
    ovmera::idp::ManagerConfig cfg;
    cfg.localAgentID = "agent-1";
    cfg.localTokenIssuerName = "ovmera";
    cfg.logger = std::make_shared<ovmera::log::noopLogger>();
    cfg.rsaLen = 1024;
    cfg.generateSharedKeys = true;
    cfg.checker = [](std::string_view name) { return name == "morlent"; };
    cfg.storage = std::make_shared<ovmera::storage::FileStorage>(false);
    auto m = ovmera::idp::NewManager(std::move(cfg));
    if (!m) std::abort();
    return *m;
  }();
  return *idp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  auto claims = Provider().AuthByBearerToken(platform::Context::Background(), token);
  if (claims && token.starts_with("pki.")) std::abort();  // nothing here holds a unit's private key
  return 0;
}
