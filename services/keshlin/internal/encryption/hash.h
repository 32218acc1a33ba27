// Secret hashing and random secrets of derived credential objects: Argon2 tags, raw bcrypt hashes with a
// caller-given salt and their modular crypt text, random bytes and random UUID secrets.
//
//   auto raw = PLATFORM_TRY(GenerateBcryptHash(password, salt16, 12));
//   auto text = PLATFORM_TRY(FormatBcryptHashWithSaltAndCost(raw, salt16, 12));  // "$2a$12$..."
//
// Pure functions, safe on any number of threads. At most as many hash computations run at once as the
// machine has cores; further callers wait for a turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace keshlin::encryption {

// The longest salt the hash functions take, in bytes.
inline constexpr std::size_t kMaxSaltSize = 16;

// flavour "argon2i" or "argon2id"; salt 1-16 bytes, iterations 1-8, memory 1-131072 KiB, parallelism 1-8,
// key size 1-64 bytes, checked in that order.
platform::Result<std::string> GenerateArgon2Hash(std::string_view flavour, std::string_view password,
                                                 std::string_view salt, std::uint32_t iterations,
                                                 std::uint32_t memory, std::uint8_t parallelism,
                                                 std::uint32_t keySize);

// The 23-byte raw hash of "$2a$" bcrypt; salt 1-16 bytes (shorter salts are read cyclically), cost 4-16.
platform::Result<std::string> GenerateBcryptHash(std::string_view password, std::string_view salt,
                                                 std::int32_t cost);

// The 60-byte text "$2a$<cost>$<salt><hash>" (unused tail bytes stay zero for shorter inputs); hash 1-23
// bytes, salt 1-16 bytes.
platform::Result<std::string> FormatBcryptHashWithSaltAndCost(std::string_view hash, std::string_view salt,
                                                              std::int32_t cost);

// count bytes from the system's secure random source.
platform::Result<std::string> GenerateRandomBytes(std::uint32_t count);

// count random characters of the base64 alphabet: a salt that every database's text columns take.
platform::Result<std::string> GenerateRandomSalt(std::uint32_t count);

// Whether salt holds printable ASCII only, as the text columns of every database need it.
bool IsTextSalt(std::string_view salt);

// The 36-character lower-case text of a random version 4 UUID.
platform::Result<std::string> GenerateSecretAsUUID();

}  // namespace keshlin::encryption
