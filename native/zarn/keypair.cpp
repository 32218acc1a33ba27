/*
 * Keeps an RSA key pair as two PEM texts in memory BIOs and turns them into OpenSSL keys only for
 * the length of one operation. Inside the namespace, OpenSSL results pass through check, which
 * throws RsaException, and temporary objects sit in Owned, so a throw at any step frees what was
 * made before it. A record leaves as a raw pointer that the receiver hands back to free_keypair.
 * The C functions at the end reject null arguments first, then run the same operations under a
 * guard that turns exceptions into error records.
 */
#include "zarn/keypair.h"

#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

// A plain struct with no destructor: deleting it alone would leak both buffers, so free_keypair is
// the way to end one.
struct zarn_keypair {
  BIO* private_key = nullptr;
  BIO* public_key = nullptr;
};

namespace zarn {
namespace {

// Reports the newest entry of the thread's OpenSSL error queue, then empties the queue so that old
// entries do not linger into later calls. The text is taken before the clearing, which would lose
// it.
[[noreturn]] void throw_rsa() {
  char text[256] = {};
  ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
  ERR_clear_error();
  throw RsaException(text);
}

// Passes a pointer through unless it is null, so an allocation can be tested and handed to Owned
// in one expression.
template <typename T>
T* check(T* made) {
  if (made == nullptr) throw_rsa();
  return made;
}

// OpenSSL reports failure as 0 and in some calls as a negative number, so a plain test for zero
// would let -1 or -2 through as success.
void check(int result) {
  if (result <= 0) throw_rsa();
}

// One deleter for all the handle types; the overload for the pointer's type picks the matching
// OpenSSL free function.
struct Free {
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
  void operator()(zarn_keypair* p) const { free_keypair(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// BIO_get_mem_data only looks at the buffer and moves no read position, so the same record can be
// read again and again. The pointer it gives belongs to the BIO, hence the copy into a string.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// Copies the text into a new memory BIO. A length of 0 gives an empty buffer without touching
// text, a negative length is refused before anything is allocated, and a short write counts as a
// failure.
Owned<BIO> bio_with(const char* text, int32_t length) {
  if (length < 0) throw RsaException("key text length is negative");
  Owned<BIO> bio(check(BIO_new(BIO_s_mem())));
  if (length > 0 && BIO_write(bio.get(), text, length) != length) throw_rsa();
  return bio;
}

// The decoded bytes are read as one big-endian number: "AQAB" decodes to 01 00 01, which is 65537.
// Bad base64url leaves as std::runtime_error, not as RsaException.
Owned<BIGNUM> number_from(std::string_view base64url) {
  const std::string bytes = base64url_decode(base64url);
  return Owned<BIGNUM>(check(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()), nullptr)));
}

}  // namespace

zarn_keypair* generate_rsa_keypair() {
  Owned<BIGNUM> exponent(check(BN_new()));
  check(BN_set_word(exponent.get(), RSA_F4));
  Owned<EVP_PKEY_CTX> ctx(check(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)));
  // The context must be initialised for key generation before the size and exponent can be set on
  // it.
  check(EVP_PKEY_keygen_init(ctx.get()));
  check(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048));
  // The set1 form takes its own copy of the exponent, so the local Owned still frees this one.
  check(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()));
  EVP_PKEY* raw = nullptr;
  check(EVP_PKEY_generate(ctx.get(), &raw));
  // Owned takes the key at once, so a failure while writing either PEM text below still frees it.
  Owned<EVP_PKEY> key(raw);
  Owned<BIO> private_bio(check(BIO_new(BIO_s_mem())));
  // The traditional form of an RSA key is PKCS #1.
  check(PEM_write_bio_PrivateKey_traditional(private_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                             nullptr));
  Owned<BIO> public_bio(check(BIO_new(BIO_s_mem())));
  check(PEM_write_bio_PUBKEY(public_bio.get(), key.get()));
  // The record is allocated while both buffers are still owned: if new throws, they are freed, and
  // after the releases nothing can fail.
  auto* record = new zarn_keypair;
  record->private_key = private_bio.release();
  record->public_key = public_bio.release();
  return record;
}

zarn_keypair* load_rsa_keypair(const char* private_text, int32_t private_length, const char* public_text,
                               int32_t public_length) {
  Owned<BIO> public_bio = bio_with(public_text, public_length);
  Owned<BIO> private_bio = bio_with(private_text, private_length);
  auto* record = new zarn_keypair;
  record->private_key = private_bio.release();
  record->public_key = public_bio.release();
  return record;
}

// Goes through the texts, so the copy has buffers of its own and either record can be freed first.
zarn_keypair* copy_keypair(const zarn_keypair& keypair) {
  const std::string private_text = private_key_text(keypair);
  const std::string public_text = public_key_text(keypair);
  return load_rsa_keypair(private_text.data(), static_cast<int32_t>(private_text.size()), public_text.data(),
                          static_cast<int32_t>(public_text.size()));
}

// Accepts null and does nothing, unlike zarn_keypair_free, which answers null with an error
// record.
void free_keypair(zarn_keypair* keypair) {
  if (keypair == nullptr) return;
  BIO_free(keypair->public_key);
  BIO_free(keypair->private_key);
  delete keypair;
}

std::string private_key_text(const zarn_keypair& keypair) {
  return bio_text(keypair.private_key);
}
std::string public_key_text(const zarn_keypair& keypair) {
  return bio_text(keypair.public_key);
}

std::string sign_sha256(const zarn_keypair& keypair, std::string_view message) {
  // A read-only view of the text, so the record can sign any number of times.
  const std::string text = private_key_text(keypair);
  // The BIO points into text instead of copying it, so text has to be declared first and outlive
  // source.
  Owned<BIO> source(check(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))));
  Owned<EVP_PKEY> key(check(PEM_read_bio_PrivateKey(source.get(), nullptr, nullptr, nullptr)));
  Owned<EVP_MD_CTX> ctx(check(EVP_MD_CTX_new()));
  const EVP_MD* digest = check(EVP_get_digestbyname("SHA256"));
  check(EVP_DigestSignInit(ctx.get(), nullptr, digest, nullptr, key.get()));
  check(EVP_DigestSignUpdate(ctx.get(), message.data(), message.size()));
  size_t length = 0;
  // With no output buffer this call only reports the largest signature size, 256 bytes for a
  // 2048-bit key; the second call signs.
  check(EVP_DigestSignFinal(ctx.get(), nullptr, &length));
  if (length == 0) throw_rsa();
  std::string signature(length, '\0');
  size_t written = length;
  check(EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &written));
  if (written != length) throw_rsa();
  return signature;
}

std::string public_key_pem_from_jwk(std::string_view n, std::string_view e) {
  Owned<BIGNUM> modulus = number_from(n);
  Owned<BIGNUM> exponent = number_from(e);
  // The builder keeps references to the two numbers until OSSL_PARAM_BLD_to_param copies them, so
  // modulus and exponent must stay alive up to that call.
  Owned<OSSL_PARAM_BLD> build(check(OSSL_PARAM_BLD_new()));
  check(OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()));
  check(OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()));
  Owned<OSSL_PARAM> params(check(OSSL_PARAM_BLD_to_param(build.get())));
  Owned<EVP_PKEY_CTX> ctx(check(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)));
  check(EVP_PKEY_fromdata_init(ctx.get()));
  EVP_PKEY* raw = nullptr;
  // The selection asks for a public key, so the modulus and exponent are enough and no private
  // part is expected.
  check(EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()));
  Owned<EVP_PKEY> key(raw);
  Owned<BIO> out(check(BIO_new(BIO_s_mem())));
  check(PEM_write_bio_PUBKEY(out.get(), key.get()));
  return bio_text(out.get());
}

std::string base64url_decode(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // Each character carries 6 bits, so one left over after the groups of four cannot fill a byte.
  // Remainders of 2 and 3 give one and two more bytes.
  if (text.size() % 4 == 1) throw std::runtime_error("Invalid input");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value_of(c);
    if (v < 0) throw std::runtime_error("Invalid input");
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    // A byte goes out as soon as 8 bits wait. For "AQAB" the values are 0, 16, 0, 1: after the
    // second, 12 bits wait and the top 8 give 01, leaving 4; the third makes 10 and gives 00,
    // leaving 2; the fourth makes 8 and gives 01. At most 12 bits matter at once, so older ones
    // may fall off the top of bits.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace zarn

using namespace zarn;

namespace {

// The length is stored before the size test, so a caller whose buffer is too small learns what to
// allocate. No terminating zero is written: a buffer of exactly text.size() bytes is enough, and
// the caller must go by the length.
zarn_error* key_text_out(const std::string& text, char* buffer, uint64_t size, uint64_t* length) {
  *length = text.size();
  if (size < text.size()) return make_error_record(kBufferTooSmall);
  std::memcpy(buffer, text.data(), text.size());
  return nullptr;
}

// Puts what in front of the exception's text, as in "failed to load rsa key pair: key text length
// is negative", logs it and returns it with kInternalError.
template <typename Work>
zarn_error* keypair_guard(const char* what, Work&& work) {
  try {
    work();
    return nullptr;
  } catch (const std::exception& e) {
    // Building the text and the record can throw too, so the handler's own work runs under a
    // second guard.
    return guarded_record([&] {
      const std::string text = std::string(what) + e.what();
      log_message(kLogErr, text);
      return make_error_record(kInternalError, text);
    });
  } catch (...) {
    return current_exception_record(GuardKind::standard);
  }
}

}  // namespace

extern "C" {

zarn_error* zarn_generate_rsa_keypair(zarn_keypair** keypair) {
  if (keypair == nullptr) return make_error_record(kNullPointer);
  // The assignment comes after the generation returns, so on failure the caller's pointer keeps
  // its old value.
  return keypair_guard("failed to generate rsa key pair: ", [&] { *keypair = generate_rsa_keypair(); });
}

zarn_error* zarn_load_rsa_keypair(const char* private_key, int32_t private_length, const char* public_key,
                                  int32_t public_length, zarn_keypair** keypair) {
  // Both texts must be non-null even when their length is 0.
  if (private_key == nullptr || public_key == nullptr || keypair == nullptr)
    return make_error_record(kNullPointer);
  return keypair_guard("failed to load rsa key pair: ", [&] {
    *keypair = load_rsa_keypair(private_key, private_length, public_key, public_length);
  });
}

zarn_error* zarn_keypair_free(zarn_keypair* keypair) {
  if (keypair == nullptr) return make_error_record(kNullPointer);
  return keypair_guard("failed to delete rsa key pair: ", [&] { free_keypair(keypair); });
}

zarn_error* zarn_keypair_get_private_key(zarn_keypair* keypair, char* buffer, uint64_t size,
                                         uint64_t* length) {
  if (keypair == nullptr || buffer == nullptr || length == nullptr) return make_error_record(kNullPointer);
  return guarded_record([&] { return key_text_out(private_key_text(*keypair), buffer, size, length); });
}

zarn_error* zarn_keypair_get_public_key(zarn_keypair* keypair, char* buffer, uint64_t size,
                                        uint64_t* length) {
  if (keypair == nullptr || buffer == nullptr || length == nullptr) return make_error_record(kNullPointer);
  return guarded_record([&] { return key_text_out(public_key_text(*keypair), buffer, size, length); });
}

}  // extern "C"
