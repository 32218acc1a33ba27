/*
 * Checks sealed value texts against Python's cryptography package, by their exact layout, and by
 * the error that each kind of bad text gives. The tests share kKeyBytes, which the Python prelude
 * spells out again, so both sides hold the same key and work out its identifier separately. The
 * first two tests need python3 with that package; the others run without it.
 */
#include "sevrane/aesgcm/aesgcm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/error.h"
#include "sevrane/cryptox/base64.h"

namespace sevrane::aesgcm {
namespace {

const std::string kKeyBytes(32, 'k');

// Runs python3 with the cryptography package on a script; returns its standard output without the newline.
std::string Python(const std::string& script) {
  // The shell gets the script between single quotes, so a script must hold none itself and uses
  // double quotes for its strings. The quotes also keep the shell from expanding the "$"
  // separators. Standard error is merged in so that a traceback reaches the message of the exit
  // check below.
  const std::string command = "python3 -c '" + script + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  // Not an ASSERT, which cannot be used in a function that returns a value; the lines below
  // therefore allow for a null pipe.
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // A failed Python assert or a missing package gives a non-zero status and shows up here.
  EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Ends with a newline, so a test can append its own statements directly. hexdigest gives
// lower-case digits, as the identifier has.
constexpr std::string_view kPythonPrelude =
    "import base64, hashlib, os\n"
    "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
    "key = b\"k\" * 32\n"
    "kid = hashlib.sha256(key).hexdigest()[:6]\n";

TEST(SealedValue, KeysAndTheirIdentifiers) {
  const AES256Key key = AES256MakeKey(kKeyBytes).value();
  EXPECT_EQ(key.ID, Python(std::string(kPythonPrelude) + "print(kid)"));
  EXPECT_EQ(key.Data, kKeyBytes);
  // The empty key, and one byte to either side of the 32 required.
  for (std::size_t size : {0, 31, 33}) {
    EXPECT_EQ(AES256MakeKey(std::string(size, 'k')).error().Message(), "aesgcm: got invalid aes256 key size");
  }
  const AES256Key fresh = AES256GenerateNewKey().value();
  EXPECT_EQ(fresh.Data.size(), 32u);
  // The identifier depends on the bytes alone, so making the key again must give the same one.
  EXPECT_EQ(fresh.ID, AES256MakeKey(fresh.Data).value().ID);
  EXPECT_NE(fresh.ID, key.ID);
}

TEST(SealedValue, OpensWhatAnIndependentImplementationSealsAndTheReverse) {
  const AES256Key key = AES256MakeKey(kKeyBytes).value();
  // The empty text seals to a bare tag, and the 4096 bytes of 0x01 show that unprintable bytes
  // pass through.
  for (const std::string& plain : {std::string(), std::string("p@ss word"), std::string(4096, '\x01')}) {
    const std::string text = AES256GCMEncrypt(key, plain).value();
    const std::string hex =
        Python(std::string(kPythonPrelude) + "f = \"" + text +
               "\".split(\"$\")\n"
               "assert f[0] == \"AES-256-GCM\" and f[1] == kid\n"
               "print(AESGCM(key).decrypt(base64.b64decode(f[2]), base64.b64decode(f[3]), "
               "None).hex())");
    // Two digits for each plain byte: 9 bytes give 18, the empty text 0.
    EXPECT_EQ(hex.size(), plain.size() * 2);
    const std::string theirs =
        Python(std::string(kPythonPrelude) +
               "n = os.urandom(12)\n"
               "p = bytes.fromhex(\"" +
               [&] {
                 // The plain bytes travel as hexadecimal, so none of them needs quoting for the
                 // shell or for Python. The unsigned type keeps c >> 4 between 0 and 15 as an
                 // index.
                 std::string h;
                 for (unsigned char c : plain)
                   h += "0123456789abcdef"[c >> 4], h += "0123456789abcdef"[c & 15];
                 return h;
               }() +
               "\")\n"
               "print(\"AES-256-GCM$\" + kid + \"$\" + base64.b64encode(n).decode() + \"$\" + "
               "base64.b64encode(AESGCM(key).encrypt(n, p, None)).decode())");
    EXPECT_EQ(AES256GCMDecrypt(SingleKey(key), theirs).value(), plain);
  }
}

TEST(SealedValue, EmptyPlaintextAndFixedNonce) {
  const AES256Key key = AES256MakeKey(kKeyBytes).value();
  const std::string nonce(12, 'n');
  const std::string text = AES256GCMEncryptWithNonce(key, "", nonce).value();
  // The first three fields with their separators: 11 characters of algorithm name and "$", 6 of
  // identifier and "$", 16 of base64 for the 12-byte nonce and "$", 36 in all.
  EXPECT_EQ(text.substr(0, 12 + 6 + 1 + 16 + 1),
            "AES-256-GCM$" + key.ID + "$" + cryptox::Base64Encode(nonce) + "$");
  // Only the 16-byte tag is left to encode: (16 + 2) / 3 * 4 = 24 characters, padding included.
  EXPECT_EQ(text.size() - text.rfind('$') - 1, 24u);
  EXPECT_EQ(AES256GCMDecrypt(SingleKey(key), text).value(), "");
  EXPECT_EQ(AES256GCMEncryptWithNonce(key, "x", nonce).value(),
            AES256GCMEncryptWithNonce(key, "x", nonce).value());
  // Each call draws its own nonce, so equal input gives different texts.
  EXPECT_NE(AES256GCMEncrypt(key, "x").value(), AES256GCMEncrypt(key, "x").value());
}

TEST(SealedValue, MalformedTextsAndWrongKeys) {
  const AES256Key key = AES256MakeKey(kKeyBytes).value();
  const std::string good = AES256GCMEncrypt(key, "secret").value();
  // This nonce is not the one that body was sealed with. The rows below can still use the two
  // together, because each is refused before the cipher runs.
  const std::string id = key.ID, nonce = cryptox::Base64Encode(std::string(12, 'n'));
  const std::string body = good.substr(good.rfind('$') + 1);
  // A wrong algorithm name, a 7-character identifier and an empty nonce or body are refused before
  // any base64 is decoded. The "abcdef" row needs a well-formed nonce and body, because the key is
  // looked up only after both have decoded.
  const struct {
    std::string text, error;
  } cases[] = {
      {"aes-256-gcm$" + id + "$" + nonce + "$" + body, "aesgcm: got malformed cipher text"},
      {good + "$x", "aesgcm: got malformed cipher text"},
      // A fifth field comes before a bad nonce or nonce size.
      {"AES-256-GCM$" + id + "$!!!$" + body + "$x", "aesgcm: got malformed cipher text"},
      {"AES-256-GCM$" + id + "$" + cryptox::Base64Encode(std::string(8, 'n')) + "$" + body + "$",
       "aesgcm: got malformed cipher text"},
      {"AES-256-GCM$" + id + "7$" + nonce + "$" + body, "aesgcm: got malformed cipher text"},
      {"AES-256-GCM$" + id + "$$" + body, "aesgcm: got malformed cipher text"},
      {"AES-256-GCM$" + id + "$" + nonce + "$", "aesgcm: got malformed cipher text"},
      {"", "aesgcm: got malformed cipher text"},
      {"AES-256-GCM$" + id + "$" + cryptox::Base64Encode(std::string(8, 'n')) + "$" + body,
       "aesgcm: got malformed nonce size: 8"},
      {"AES-256-GCM$abcdef$" + nonce + "$" + body, "aesgcm: cannot find encryption key by ID: 'abcdef'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AES256GCMDecrypt(SingleKey(key), c.text).error().Message(), c.error) << c.text;

  // Only the start of the message is compared, as the rest is the base64 decoder's own text.
  const auto bad_nonce =
      AES256GCMDecrypt(SingleKey(key), "AES-256-GCM$" + id + "$!!!$" + body).error().Message();
  EXPECT_TRUE(bad_nonce.starts_with("aesgcm: got malformed nonce: ")) << bad_nonce;
  const auto bad_body =
      AES256GCMDecrypt(SingleKey(key), "AES-256-GCM$" + id + "$" + nonce + "$!!!").error().Message();
  EXPECT_TRUE(bad_body.starts_with("aesgcm: malformed encoding for cipher text: ")) << bad_body;

  const auto missing = AES256GCMDecrypt(SingleKey(AES256GenerateNewKey().value()), good);
  EXPECT_TRUE(platform::Is(missing.error(), ErrKeyNotFound));
  // nullptr makes an empty std::function, which would throw if called; decryption tests for that
  // first and reports the key as not found.
  EXPECT_EQ(AES256GCMDecrypt(nullptr, good).error().Message(),
            "aesgcm: cannot find encryption key by ID: '" + id + "'");

  // A look-up that answers the identifier with other bytes fails the authentication.
  const AES256Key impostor{id, std::string(32, 'x')};
  // The impostor is put together by hand because AES256MakeKey would derive the identifier from
  // its own bytes, and the look-up would then fail before the cipher.
  EXPECT_EQ(AES256GCMDecrypt(SingleKey(impostor), good).error().Message(),
            "cipher: message authentication failed");
  std::string altered = good;
  // Changing the first character keeps the base64 valid, so the failure comes from the tag and not
  // from decoding. It also surely changes a sealed byte: the 22 bytes here end in "==", where the
  // last character before the padding has four bits that carry no data.
  const std::size_t at = altered.rfind('$') + 1;
  altered[at] = altered[at] == 'A' ? 'B' : 'A';
  EXPECT_EQ(AES256GCMDecrypt(SingleKey(key), altered).error().Message(),
            "cipher: message authentication failed");
}

// A ring of keys opens what each of them sealed and knows no other identifier.
TEST(SealedValue, ARingOpensWithTheKeyOfTheIdentifier) {
  const AES256Key first = AES256MakeKey(kKeyBytes).value(), second = AES256GenerateNewKey().value();
  // Each key is filed under its own ID, the name that its sealed texts carry.
  const std::map<std::string, AES256Key> ring{{first.ID, first}, {second.ID, second}};
  EXPECT_EQ(AES256GCMDecrypt(ring, AES256GCMEncrypt(first, "one").value()).value(), "one");
  EXPECT_EQ(AES256GCMDecrypt(ring, AES256GCMEncrypt(second, "two").value()).value(), "two");
  const AES256Key other = AES256GenerateNewKey().value();
  const auto missing = AES256GCMDecrypt(ring, AES256GCMEncrypt(other, "x").value());
  // Stops the test here if the text opened, since error() may be read only from a failed result.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "aesgcm: cannot find encryption key by ID: '" + other.ID + "'");
  // The identifier is in the ring, so it is the empty nonce that is refused: a ring goes through
  // the same parsing as a single key.
  EXPECT_EQ(AES256GCMDecrypt(ring, "AES-256-GCM$" + first.ID + "$$x").error().Message(),
            "aesgcm: got malformed cipher text");
}

}  // namespace
}  // namespace sevrane::aesgcm
