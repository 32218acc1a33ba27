/*
 * Builds X.509 certificates in memory with OpenSSL, so a test needs no key files on disk. Make
 * does the work for both public functions: it generates a key, fills in the certificate, signs it
 * with that key or the authority's, and returns PEM text and DER bytes. An authority travels
 * between calls as PEM, so signing a leaf parses the authority's certificate and key again.
 */
#include "test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace platform::http::testing {

namespace {

// One overload per OpenSSL type lets a single unique_ptr alias own them all.
struct Deleter {
  void operator()(X509* x) const { X509_free(x); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(BIO* b) const { BIO_free(b); }
};
template <class T>
using Ptr = std::unique_ptr<T, Deleter>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// Copies the bytes out, because BIO_get_mem_data returns a pointer into the BIO's own buffer,
// which is freed with the BIO.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// Returns null when the text does not parse; Make checks for that. The BIO reads pem in place
// without copying it.
Ptr<EVP_PKEY> ReadKey(const std::string& pem) {
  Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Ptr<EVP_PKEY>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

Ptr<X509> ReadCert(const std::string& pem) {
  Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Ptr<X509>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// The subject's public key must be set before this is called with "hash", which is computed from
// that key.
void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  // X509_add_ext appends (-1) a copy, so ext still has to be freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

TestCert Make(const std::string& cn, const std::vector<std::string>& sans, const TestCert* ca) {
  Ptr<EVP_PKEY> key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  Ptr<X509> cert(X509_new());
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // Shared by authorities and leaves, so that two certificates from one issuer differ in serial
  // number. The first one gets 2.
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
  // Backdated by an hour, so the certificate is already valid when the test uses it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);

  Ptr<X509> issuer;
  Ptr<EVP_PKEY> issuer_key;
  if (ca != nullptr) {
    issuer = ReadCert(ca->cert_pem);
    issuer_key = ReadKey(ca->key_pem);
    Check(issuer && issuer_key, "issuer");
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer.get()));
  } else {
    X509_set_issuer_name(cert.get(), name);
  }
  X509* issuer_cert = ca != nullptr ? issuer.get() : cert.get();
  if (ca == nullptr) {
    AddExt(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert.get(), issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExt(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(cert.get(), issuer_cert, NID_ext_key_usage, "serverAuth,clientAuth");
  }
  AddExt(cert.get(), issuer_cert, NID_subject_key_identifier, "hash");
  if (!sans.empty()) {
    std::string text;
    for (const auto& s : sans) {
      if (!text.empty()) text += ",";
      const bool ip = s.find_first_not_of("0123456789.:") == std::string::npos;
      text += (ip ? "IP:" : "DNS:") + s;
    }
    AddExt(cert.get(), issuer_cert, NID_subject_alt_name, text);
  }
  // Signing comes last because the signature covers the fields and extensions set above. X509_sign
  // returns the signature's size, or 0 on failure.
  Check(X509_sign(cert.get(), ca != nullptr ? issuer_key.get() : key.get(), EVP_sha256()) > 0, "sign");

  TestCert out;
  Ptr<BIO> cb(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(cb.get(), cert.get());
  out.cert_pem = BioText(cb.get());
  Ptr<BIO> kb(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = BioText(kb.get());
  // The first call, with no buffer, just measures. The second writes and moves p past the end,
  // hence a pointer separate from out.der.
  const int n = i2d_X509(cert.get(), nullptr);
  out.der.resize(static_cast<std::size_t>(n));
  auto* p = reinterpret_cast<unsigned char*>(out.der.data());
  i2d_X509(cert.get(), &p);
  return out;
}

}  // namespace

TestCert MakeCA(const std::string& common_name) {
  return Make(common_name, {}, nullptr);
}

TestCert MakeLeaf(const TestCert& ca, const std::string& common_name, const std::vector<std::string>& sans) {
  return Make(common_name, sans, &ca);
}

}  // namespace platform::http::testing
