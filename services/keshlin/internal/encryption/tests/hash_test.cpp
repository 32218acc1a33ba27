/*
 * Checks the hash functions against independent programs and the two bcrypt paths against each
 * other. The comparisons run the argon2 command and a Python with the bcrypt module through Shell,
 * so both must be installed on the test machine. Error cases compare the exact message, which
 * makes the wording and the order of the checks part of what is tested.
 */
#include "keshlin/internal/encryption/hash.h"

#include "keshlin/internal/encryption/detail/blowfish.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/format.h"

namespace keshlin::encryption {
namespace {

// Runs a shell command; returns its standard output without trailing newlines.
std::string Shell(const std::string& command) {
  // Error output is merged in, so a missing tool explains itself in the failure message; for the
  // same reason a mere warning from a tool would upset a comparison.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // A pipe that never opened counts as status -1 and fails here without being closed.
  EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << command << ": " << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  // The unsigned loop variable matters: the byte 0xff must print as "ff", not as a sign-extended
  // "ffffffff".
  for (unsigned char c : bytes) out += platform::Sprintf("%02x", static_cast<int>(c));
  return out;
}

std::string ErrorOf(const platform::Result<std::string>& r) {
  return r ? std::string("ok") : r.error().Message();
}

// Sixteen bytes is both the upper limit and the one length that sends bcrypt through libcrypt. The
// text also needs no quoting in a shell command.
const std::string kSalt16 = "0123456789abcdef";

// The first row breaks two rules at once, a 17-byte salt and 0 iterations, and expects the salt
// error, which pins the order.
TEST(Argon2, BoundsAreCheckedInOrder) {
  struct Case {
    std::string flavour, salt;
    std::uint32_t iterations, memory;
    std::uint8_t parallelism;
    std::uint32_t keySize;
    std::string want;
  } cases[] = {
      {"argon2i", std::string(17, 's'), 0, 64, 1, 32, "invalid salt size"},
      {"argon2i", "", 1, 64, 1, 32, "invalid salt size"},
      {"argon2i", kSalt16, 9, 64, 1, 32, "invalid iterations"},
      {"argon2i", kSalt16, 1, 131073, 1, 32, "invalid memory"},
      {"argon2i", kSalt16, 1, 0, 1, 32, "invalid memory"},
      {"argon2i", kSalt16, 1, 64, 0, 32, "invalid parallelism"},
      {"argon2i", kSalt16, 1, 64, 9, 32, "invalid parallelism"},
      {"argon2i", kSalt16, 1, 64, 1, 65, "invalid key size"},
      {"argon2i", kSalt16, 1, 64, 1, 0, "invalid key size"},
      {"Argon2i", kSalt16, 1, 64, 1, 32, "unknown argon2 flavour"},
      // Within the bounds but below what the algorithm admits.
      {"argon2i", "salt", 1, 64, 1, 32, "argon2: Salt is too short"},
      {"argon2i", kSalt16, 1, 64, 1, 3, "argon2: Output is too short"},
      {"argon2d", kSalt16, 1, 64, 1, 32, "unknown argon2 flavour"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(GenerateArgon2Hash(c.flavour, "pw", c.salt, c.iterations, c.memory, c.parallelism,
                                         c.keySize)),
              c.want)
        << c.flavour << " " << c.salt.size() << " " << c.iterations;
  }
}

TEST(Argon2, MatchesTheReferenceTool) {
  struct Case {
    std::string flavour, cliFlag;
    std::uint32_t iterations, memoryLog2;
    std::uint8_t parallelism;
    std::uint32_t keySize;
  } cases[] = {
      {"argon2i", "-i", 3, 12, 2, 32},
      {"argon2id", "-id", 1, 10, 1, 64},
      {"argon2id", "-id", 8, 8, 8, 4},
  };
  for (const auto& c : cases) {
    // The tool takes memory as a power of two while the function takes KiB, so 12 here stands for
    // 4096 KiB.
    auto tag = GenerateArgon2Hash(c.flavour, "correct horse", kSalt16, c.iterations, 1u << c.memoryLog2,
                                  c.parallelism, c.keySize);
    ASSERT_TRUE(tag) << tag.error().Message();
    // The doubled percent sign leaves "%s" for the shell's printf, which adds no newline that
    // would become part of the password.
    const std::string want = Shell(
        platform::Sprintf("printf %%s 'correct horse' | argon2 %s %s -t %d -m %d -p %d -l %d -r", kSalt16,
                          c.cliFlag, c.iterations, c.memoryLog2, static_cast<int>(c.parallelism), c.keySize));
    EXPECT_EQ(Hex(*tag), want) << c.flavour;
  }
}

// Debian's interpreter, which has the packaged bcrypt module.
std::string Python(const std::string& script) {
  // The script stands in single quotes, which keep the shell from expanding the "$" signs of a
  // bcrypt text; the script itself must therefore contain no single quote.
  return Shell("/usr/bin/python3 -c '" + script + "'");
}

TEST(Bcrypt, FormattedHashIsAStandardBcryptText) {
  for (std::int32_t cost : {4, 12}) {
    const std::string password = "s3cret pass";
    auto raw = GenerateBcryptHash(password, kSalt16, cost);
    ASSERT_TRUE(raw) << raw.error().Message();
    ASSERT_EQ(raw->size(), 23u);
    auto text = FormatBcryptHashWithSaltAndCost(*raw, kSalt16, cost);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->size(), 60u);
    EXPECT_EQ(text->substr(0, 7), platform::Sprintf("$2a$%02d$", cost));
    // An independent implementation hashes the same password under our text's salt and cost.
    EXPECT_EQ(Python(platform::Sprintf("import bcrypt; h=b\"%s\"; print(bcrypt.hashpw(b\"%s\", h) == h, "
                                       "bcrypt.checkpw(b\"wrong\", h))",
                                       *text, password)),
              "True False");
  }
}

// Adding bytes after the 72nd changes nothing, while dropping the 72nd does, so the limit is
// pinned from both sides.
TEST(Bcrypt, OnlyTheFirst72BytesCount) {
  const std::string first72(72, 'p');
  auto base = GenerateBcryptHash(first72, kSalt16, 4);
  ASSERT_TRUE(base);
  EXPECT_EQ(GenerateBcryptHash(first72 + "tail that is ignored", kSalt16, 4).value(), *base);
  EXPECT_NE(GenerateBcryptHash(first72.substr(0, 71), kSalt16, 4).value(), *base);
}

TEST(Bcrypt, ShortSaltsAreReadCyclically) {
  // The own Blowfish setup with a salt of n bytes equals libcrypt's with the salt repeated to 16 bytes.
  for (std::size_t n : {1, 2, 4, 8}) {
    // These lengths divide 16, so the repeated salt fits exactly: "3456" becomes
    // "3456345634563456". The short one takes the own setup and the repeated one libcrypt.
    const std::string salt = kSalt16.substr(3, n);
    std::string repeated;
    while (repeated.size() < 16) repeated += salt;
    auto shortSalt = GenerateBcryptHash("password", salt, 5);
    ASSERT_TRUE(shortSalt) << shortSalt.error().Message();
    EXPECT_EQ(Hex(*shortSalt), Hex(GenerateBcryptHash("password", repeated, 5).value())) << n;
  }
  // Three bytes don't divide 16, so no repeated salt matches this one and only the size is
  // checked.
  auto odd = GenerateBcryptHash("password", "abc", 4);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->size(), 23u);
}

TEST(Bcrypt, TheOwnBlowfishSetupEqualsLibcrypt) {
  for (const std::string& password :
       {std::string(), std::string("password"), std::string(80, 'L'), std::string("\xff\x80 high bytes")}) {
    // BcryptRawHash is called directly, because GenerateBcryptHash would pick libcrypt for this
    // salt. The passwords cover the empty one, one beyond 72 bytes and bytes above 0x7f, where
    // signed characters could make the two differ.
    EXPECT_EQ(Hex(detail::BcryptRawHash(password, kSalt16, 4)),
              Hex(GenerateBcryptHash(password, kSalt16, 4).value()))
        << password;
  }
  // A password with a zero byte takes the own setup; libcrypt would stop at the zero.
  const std::string withZero("ab\0cd", 5);
  EXPECT_NE(GenerateBcryptHash(withZero, kSalt16, 4).value(), GenerateBcryptHash("ab", kSalt16, 4).value());
}

TEST(Bcrypt, Errors) {
  EXPECT_EQ(ErrorOf(GenerateBcryptHash("pw", "", 4)), "invalid salt size");
  EXPECT_EQ(ErrorOf(GenerateBcryptHash("pw", std::string(17, 's'), 4)), "invalid salt size");
  // 3 and 17 lie just outside the range; 31 is a cost bcrypt itself knows but this service
  // refuses.
  for (std::int32_t cost : {-1, 3, 17, 31})
    EXPECT_EQ(ErrorOf(GenerateBcryptHash("pw", kSalt16, cost)), "invalid cost");
  const std::string raw(23, 'h');
  EXPECT_EQ(ErrorOf(FormatBcryptHashWithSaltAndCost(std::string(24, 'h'), kSalt16, 12)), "invalid hash size");
  EXPECT_EQ(ErrorOf(FormatBcryptHashWithSaltAndCost("", kSalt16, 12)), "invalid hash size");
  EXPECT_EQ(ErrorOf(FormatBcryptHashWithSaltAndCost(raw, "", 12)), "invalid salt size");
  // A shorter salt leaves the rest of the 60 bytes zero.
  auto text = FormatBcryptHashWithSaltAndCost("\x01", "\x02", 7).value();
  EXPECT_EQ(text.size(), 60u);
  // The salt byte 0x02 splits into the values 0 and 32, ".e", and the hash byte 0x01 into 0 and
  // 16, ".O".
  EXPECT_EQ(text.substr(0, 10), std::string("$2a$07$.e") + '\0');
  EXPECT_EQ(text.substr(29, 3), std::string(".O") + '\0');
}

TEST(RandomSecrets, BytesAndUUIDs) {
  EXPECT_EQ(GenerateRandomBytes(0).value(), "");
  EXPECT_EQ(GenerateRandomBytes(33).value().size(), 33u);
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = GenerateSecretAsUUID().value();
    ASSERT_EQ(id.size(), 36u);
    // Character 14 is the first digit of byte 6, the version, and character 19 that of byte 8,
    // whose top bits 10 allow only 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (std::size_t pos : {8, 13, 18, 23}) EXPECT_EQ(id[pos], '-');
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    seen.insert(id);
  }
  // A repeated value would shrink the set; with 122 random bits each, a chance repeat among 50 is
  // out of the question in practice.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace keshlin::encryption
