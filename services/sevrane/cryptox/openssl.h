// Small helpers over OpenSSL for the toolkit's .cpp files: owning handles and the error queue as text.
// Include only from .cpp files: it brings in OpenSSL's headers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace sevrane::cryptox {

template <auto Free>
struct OpenSSLDeleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

using UniqueBIO = std::unique_ptr<BIO, OpenSSLDeleter<BIO_free_all>>;
using UniqueBN = std::unique_ptr<BIGNUM, OpenSSLDeleter<BN_free>>;
using UniqueEVPPKey = std::unique_ptr<EVP_PKEY, OpenSSLDeleter<EVP_PKEY_free>>;
using UniqueEVPPKeyCtx = std::unique_ptr<EVP_PKEY_CTX, OpenSSLDeleter<EVP_PKEY_CTX_free>>;
using UniqueEVPMDCtx = std::unique_ptr<EVP_MD_CTX, OpenSSLDeleter<EVP_MD_CTX_free>>;
using UniqueX509 = std::unique_ptr<X509, OpenSSLDeleter<X509_free>>;
using UniqueX509Store = std::unique_ptr<X509_STORE, OpenSSLDeleter<X509_STORE_free>>;

// The reason of the oldest error on this thread's queue (or fallback when it is empty); empties the queue.
std::string TakeOpenSSLError(std::string_view fallback);

inline const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace sevrane::cryptox
