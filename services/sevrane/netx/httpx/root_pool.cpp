// The bundle is read certificate by certificate, so that the ones that do not parse can be reported.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/file.h"
#include "platform/format.h"
#include "sevrane/netx/httpx/detail/certs.h"
#include "sevrane/netx/httpx/detail/root_pool.h"
#include "sevrane/netx/httpx/root_pool.h"

namespace sevrane::httpx {
namespace {

struct RootPool {
  std::mutex mu;
  std::shared_ptr<X509_STORE> store;
};

RootPool& Pool() {
  static RootPool pool;
  return pool;
}

std::string BundlePath() {
  if (const char* env = std::getenv(X509_get_default_cert_file_env()); env != nullptr && *env != '\0')
    return env;
  return X509_get_default_cert_file();
}

// Builds a new pool from the bundle into pool.store; returns the certificates that do not parse.
platform::Result<std::vector<std::string>> initRootCA(RootPool& pool) {
  const std::string path = BundlePath();
  const std::string text = PLATFORM_TRY(platform::ReadFile(path));
  std::vector<std::string> invalid;
  auto certs = ParseCertificates(text, &invalid);
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  for (auto& cert : certs) X509_STORE_add_cert(store.get(), cert.get());
  ERR_clear_error();
  pool.store = std::move(store);
  return invalid;
}

}  // namespace

platform::Result<std::shared_ptr<X509_STORE>> RootCAStore() {
  RootPool& pool = Pool();
  std::lock_guard lock(pool.mu);
  if (pool.store == nullptr) PLATFORM_TRY(initRootCA(pool));
  return pool.store;
}

platform::Result<std::vector<std::string>> ValidateRootCA() {
  RootPool& pool = Pool();
  std::lock_guard lock(pool.mu);
  return initRootCA(pool);
}

void ResetRootCAPool() {
  RootPool& pool = Pool();
  std::lock_guard lock(pool.mu);
  pool.store.reset();
}

}  // namespace sevrane::httpx
