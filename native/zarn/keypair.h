// RSA key pairs as the C interface hands them out: two PEM texts in OpenSSL memory buffers, parsed again at
// every use (so a record may hold texts that are no keys until it is used), and the RSA operations the
// clients need: the SHA-256 signature of a message and a public key from a JSON web key.
#pragma once

#include <string>
#include <string_view>

#include "zarn/errors.h"

namespace zarn {

// A new record with a new 2048-bit key: the private text PKCS #1 ("RSA PRIVATE KEY"), the public text
// SubjectPublicKeyInfo ("PUBLIC KEY"). Throws RsaException.
zarn_keypair* generate_rsa_keypair();
// A new record holding copies of the two texts, not parsed.
zarn_keypair* load_rsa_keypair(const char* private_text, int32_t private_length, const char* public_text,
                               int32_t public_length);
zarn_keypair* copy_keypair(const zarn_keypair& keypair);
void free_keypair(zarn_keypair* keypair);

std::string private_key_text(const zarn_keypair& keypair);
std::string public_key_text(const zarn_keypair& keypair);

// The raw RSA PKCS #1 v1.5 SHA-256 signature with the record's private key (RSA or PKCS #8 PEM).
std::string sign_sha256(const zarn_keypair& keypair, std::string_view message);

// The SubjectPublicKeyInfo PEM of the RSA key with the base64url (unpadded) modulus and exponent.
std::string public_key_pem_from_jwk(std::string_view n, std::string_view e);

// Unpadded base64url; throws std::runtime_error("Invalid input") for anything else.
std::string base64url_decode(std::string_view text);

}  // namespace zarn
