/*
 * Checks that errors keep their identity and text while they are wrapped, derived and returned,
 * and that Sprintf prints its verbs as expected. Is looks for a particular error along a chain, As
 * for a particular type, and both are asked on errors built by Errorf, Error::Derive, WithKind and
 * Error::Make.
 */
#include <gtest/gtest.h>

#include "platform/format.h"

namespace platform {
namespace {

const Error kNotFound = Error::New("not found");

// Made before its base, as a sentinel of another translation unit may be.
extern const Error kMadeLater;
// Objects in one file are initialised from top to bottom, so Derive must not read the text of
// kMadeLater here; it may do so only once the error is used.
const Error kDerived = Error::Derive("user ", kMadeLater, " here");
const Error kMadeLater = Error::New("not found");

// An error kind with data of its own: As gives back the object, so code can be read even after
// wrapping.
struct CodeError final : ErrorImpl {
  explicit CodeError(int c) : code(c) {}
  std::string Message() const override { return Sprintf("code %d", code); }
  int code;
};

TEST(Error, DeriveReadsItsBaseWhenUsed) {
  EXPECT_EQ(kDerived.Message(), "user not found here");
  EXPECT_TRUE(Is(kDerived, kMadeLater));
  EXPECT_TRUE(Is(Errorf("load: %w", kDerived), kDerived));
  EXPECT_TRUE(Is(Errorf("load: %w", kDerived), kMadeLater));
  EXPECT_FALSE(Is(kMadeLater, kDerived));
}

TEST(Error, WrapChainsKeepIdentityAndText) {
  Error inner = Errorf("load %q: %w", "a b", kNotFound);
  Error outer = Errorf("storage: %w", inner);
  EXPECT_EQ(outer.Message(), "storage: load \"a b\": not found");
  EXPECT_TRUE(Is(outer, kNotFound));
  EXPECT_TRUE(Is(outer, inner));
  EXPECT_FALSE(Is(outer, Error::New("not found")));      // same text, other identity
  EXPECT_FALSE(Is(Errorf("%v", kNotFound), kNotFound));  // %v prints without wrapping
}

TEST(Error, AsFindsKindThroughWrapping) {
  Error err = Errorf("outer: %w", Errorf("mid: %w", Error::Make<CodeError>(42)));
  const CodeError* code = As<CodeError>(err);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->code, 42);
  EXPECT_EQ(err.Message(), "outer: mid: code 42");
  EXPECT_EQ(As<CodeError>(kNotFound), nullptr);
}

TEST(Error, WithKindIsBothKinds) {
  const Error fatal = Error::New("fatal");
  Error err = WithKind(Errorf("%w: wrapped %w", fatal, kNotFound), kNotFound);
  EXPECT_EQ(err.Message(), "fatal: wrapped not found");
  EXPECT_TRUE(Is(err, fatal));
  EXPECT_TRUE(Is(Errorf("outer: %w", err), kNotFound));
  // The kind is added and replaces nothing, so the CodeError underneath is still found.
  EXPECT_NE(As<CodeError>(WithKind(Error::Make<CodeError>(7), kNotFound)), nullptr);
  // An error that is its own kind must still end a search for another one with no match.
  EXPECT_FALSE(Is(WithKind(fatal, fatal), kNotFound));
}

TEST(Error, TryPropagates) {
  auto fails = []() -> Result<int> { return Fail(kNotFound); };
  auto uses = [&]() -> Result<int> {
    // On failure the macro returns the error from the enclosing lambda, so v + 1 is not reached.
    int v = PLATFORM_TRY(fails());
    return v + 1;
  };
  auto r = uses();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kNotFound));
}

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  };
  // %q escapes quotes, control characters and invalid bytes but leaves valid UTF-8 alone. %X takes
  // a string byte by byte, giving 01AB, and a verb without an argument prints %!d(MISSING).
  const std::vector<Case> cases = {
      {Sprintf("%s=%d", "n", 42), "n=42"},
      {Sprintf("%v %v %t", 1.5, true, false), "1.5 true false"},
      {Sprintf("%q", "tab\there \"q\" \x01 \xff"), "\"tab\\there \\\"q\\\" \\x01 \\xff\""},
      {Sprintf("%q", "caf\xC3\xA9"), "\"caf\xC3\xA9\""},
      {Sprintf("%s%+d", "INFO", 2), "INFO+2"},
      {Sprintf("%s%+d", "TRACE", -1), "TRACE-1"},
      {Sprintf("%05d|%-4s|%4s", 42, "ab", "cd"), "00042|ab  |  cd"},
      {Sprintf("%x %X", 255, std::string("\x01\xab")), "ff 01AB"},
      {Sprintf("%.2f", 3.14159), "3.14"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d %d"), "%!d(MISSING) %!d(MISSING)"},
      {Sprintf("%v", std::chrono::milliseconds(1500)), "1.5s"},
      {Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {Sprintf("%v", std::optional<int>{}), "<nil>"},
      {Sprintf("%v", kNotFound), "not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace platform
