/*
 * Exercises the identifier encoders, the retries of the random source and the validators of the
 * sign-in requests. The refusal cases for the authorization request mostly spoil one field of a
 * valid request, so that each failure has one cause, and compare both the message and its kind.
 * Because messages are compared in full, rewording a refusal means changing its case here too.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tambrel/internal/oauth/oidc/ids.h"
#include "tambrel/internal/oauth/oidc/requests.h"
#include "tambrel/internal/oops/errors.h"

namespace tambrel::oauth::oidc {
namespace {

TEST(IDs, EncodersMatchTheirAlphabets) {
  // The explicit length of 3 is needed because the literal begins with a zero byte, at which a
  // plain C string would end.
  EXPECT_EQ(Encode(std::string("\x00\xff\x10", 3), Encoder::kHex), "00ff10");
  // RFC 4648 test vectors, lower-cased and without padding.
  EXPECT_EQ(Encode("foobar", Encoder::kBase32), "mzxw6ytboi");
  // Eight bits leave three over after one group of five, so this covers the padded last character.
  EXPECT_EQ(Encode("f", Encoder::kBase32), "my");
  const std::string kid = MustGetNewID(20, Encoder::kHex);
  EXPECT_EQ(kid.size(), 40u);
  EXPECT_EQ(kid.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string req = AuthRequestID();
  EXPECT_EQ(req.size(), 32u);
  EXPECT_EQ(req.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos);
  // Two draws of 160 random bits are equal with negligible probability, so a match means the
  // source is not random.
  EXPECT_NE(AuthRequestID(), req);
}

TEST(IDs, RandomSourceIsTriedFiveTimes) {
  int calls = 0;
  // Succeeds once the counter passes 4, which from 0 is the fifth call. It never writes to the
  // buffer, so the two bytes stay zero and encode as "0000".
  const auto failing = [&calls](std::string&) { return ++calls > 4; };
  EXPECT_EQ(MustGetNewID(2, Encoder::kHex, failing), "0000");
  EXPECT_EQ(calls, 5);
  // From -10 the five tries reach only -5, so each one fails and the call throws. The final count
  // also shows that there is no sixth try.
  calls = -10;
  EXPECT_THROW(MustGetNewID(2, Encoder::kHex, failing), std::runtime_error);
  EXPECT_EQ(calls, -5);
}

// A request that passes every rule, for the cases to change. Nonce is left empty because it is
// optional.
AuthorizeRequest Valid() {
  return {.ClientID = "rp",
          .RedirectURI = "https://rp.test/cb",
          .ResponseType = "code",
          .Scope = "openid",
          .State = "st",
          .Nonce = "",
          .LoginHint = "alice",
          .SwitchUserURI = "https://rp.test/switch"};
}

TEST(AuthorizeRequest, RulesInOrder) {
  struct Case {
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(AuthorizeRequest&);
    std::string message;
    const platform::Error* kind;
  };
  const Case cases[] = {
      {[](AuthorizeRequest& r) { r = {}; }, "required parameter 'client_id' is empty", &oops::ErrEmpty},
      {[](AuthorizeRequest& r) {
         // With two fields empty, the one checked first is reported: redirect_uri comes before
         // scope. The case above does the same with the whole request cleared, where client_id
         // wins.
         r.RedirectURI.clear();
         r.Scope.clear();
       },
       "required parameter 'redirect_uri' is empty", &oops::ErrEmpty},
      {[](AuthorizeRequest& r) { r.ResponseType.clear(); }, "required parameter 'response_type' is empty",
       &oops::ErrEmpty},
      {[](AuthorizeRequest& r) { r.ResponseType = "Code"; }, "unsupported response type: Code",
       &oops::ErrUnsupported},
      {[](AuthorizeRequest& r) { r.Scope.clear(); }, "required parameter 'scope' is empty", &oops::ErrEmpty},
      {[](AuthorizeRequest& r) { r.Scope = "profile"; }, "unsupported scope: profile", &oops::ErrUnsupported},
      {[](AuthorizeRequest& r) { r.State.clear(); }, "recommended parameter 'state' is empty",
       &oops::ErrEmpty},
      {[](AuthorizeRequest& r) { r.LoginHint.clear(); },
       "optional (but neccessary) parameter 'login_hint' is empty", &oops::ErrEmpty},
      {[](AuthorizeRequest& r) { r.SwitchUserURI.clear(); },
       "optional (but neccessary) parameter 'switch_user_uri' is empty", &oops::ErrEmpty},
      {[](AuthorizeRequest& r) { r.RedirectURI = "http://rp.test:port/cb"; },
       "required parameter 'redirect_uri' has unexpected format", &oops::ErrUnexpected},
      {[](AuthorizeRequest& r) { r.RedirectURI = "/cb%zz"; },
       "required parameter 'redirect_uri' has unexpected format", &oops::ErrUnexpected},
      {[](AuthorizeRequest& r) { r.RedirectURI = "javascript:alert(1)//https://rp.test/cb"; },
       "required parameter 'redirect_uri' has unexpected format", &oops::ErrUnexpected},
      {[](AuthorizeRequest& r) { r.RedirectURI = "/relative/cb?x=1"; },
       "required parameter 'redirect_uri' has unexpected format", &oops::ErrUnexpected},
      {[](AuthorizeRequest& r) { r.RedirectURI = "data:text/html,<script>x</script>"; },
       "required parameter 'redirect_uri' has unexpected format", &oops::ErrUnexpected},
      {[](AuthorizeRequest& r) { r.SwitchUserURI = ":x"; },
       "required parameter 'switch_user_uri' has unexpected format", &oops::ErrUnexpected},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh valid request, so no change carries over into the next.
    AuthorizeRequest r = Valid();
    c.change(r);
    auto v = r.Validate();
    // ASSERT ends the test here if the request was accepted, before error() is read from a result
    // that holds none.
    ASSERT_FALSE(v) << c.message;
    EXPECT_EQ(v.error().Message(), c.message);
    EXPECT_TRUE(platform::Is(v.error(), *c.kind)) << c.message;
  }
}

TEST(AuthorizeRequest, AcceptedForms) {
  // The unary plus turns each lambda into a function pointer. Without it every lambda has a type
  // of its own, and the braced list could not deduce a single element type.
  for (auto change : {+[](AuthorizeRequest& r) { r.Scope = "profile openid"; },
                      +[](AuthorizeRequest& r) { r.Scope = "openidx"; },
                      +[](AuthorizeRequest& r) { r.RedirectURI = "HTTP://rp.test:8443/cb?x=1"; },
                      +[](AuthorizeRequest& r) { r.Nonce = ""; }}) {
    AuthorizeRequest r = Valid();
    change(r);
    EXPECT_TRUE(r.Validate()) << r.Scope << " " << r.RedirectURI;
  }
}

TEST(WayRequests, Validation) {
  AuthorizeWayRequest way{.Req = "r", .LoginHint = "alice", .SwitchUserURI = ""};
  ASSERT_TRUE(way.Validate("https://cloud.test/login"));
  // Validate writes the default into the request itself, so the caller reads it back from the same
  // field.
  EXPECT_EQ(way.SwitchUserURI, "https://cloud.test/login");
  EXPECT_EQ(AuthorizeWayRequest{}.Validate("x").error().Message(), "required parameter 'req' is empty");
  EXPECT_EQ(
      (AuthorizeWayRequest{.Req = "r", .LoginHint = "", .SwitchUserURI = ""}.Validate("x").error().Message()),
      "required parameter 'login_hint' is empty");

  // The message says "parameter" for req but "form value" for login and password, and the cases
  // below depend on that difference.
  EXPECT_EQ(LogonWayRequest{}.Validate().error().Message(), "required parameter 'req' is empty");
  EXPECT_EQ((LogonWayRequest{.Req = "r", .Login = "", .Password = ""}.Validate().error().Message()),
            "required form value 'login' is empty");
  EXPECT_EQ((LogonWayRequest{.Req = "r", .Login = "a", .Password = ""}.Validate().error().Message()),
            "required form value 'password' is empty");
  // One character each is enough: the validator sets no minimum length for a login or a password.
  EXPECT_TRUE((LogonWayRequest{.Req = "r", .Login = "a", .Password = "p"}.Validate()));
}

// A control character, C0 or C1, or a format character makes a login another spelling of a name: refused
// wherever it stands.
TEST(WayRequests, LoginsWithControlAndFormatCharacters) {
  // The first case passes its length of 9 so that the zero byte and the "abc" after it belong to
  // the login. The byte order mark is joined to "alice" with + because a hex escape would
  // otherwise take the "a" as another digit. The other multi-byte cases are U+0085, U+200B, U+00AD
  // and U+E0001, the last one four bytes long.
  for (std::string login :
       {std::string("alice\0abc", 9), std::string("alice\t"), std::string("\nalice"),
        std::string("al\x7fice"), std::string("alice\xc2\x85"), "\xef\xbb\xbf" + std::string("alice"),
        std::string("alice\xef\xbb\xbf"), std::string("al\xe2\x80\x8bice"), std::string("alice\xc2\xad"),
        std::string("alice\xf3\xa0\x80\x81")}) {
    auto refused = LogonWayRequest{.Req = "r", .Login = login, .Password = "p"}.Validate();
    ASSERT_FALSE(refused) << login;
    EXPECT_EQ(refused.error().Message(), "required form value 'login' has unexpected format");
    EXPECT_TRUE(platform::Is(refused.error(), oops::ErrUnexpected));
  }
  // Near misses that must pass: ordinary and wide spaces (U+3000, U+2000), domain forms, an
  // accented letter, a lone byte that is not valid UTF-8, and U+FEFE, the code point just below
  // the refused U+FEFF.
  for (const char* login :
       {" alice ", "CORP\\alice", "alice@corp.example", "Émile", "\xff", "\u3000alice\u2000", "\ufefe"})
    EXPECT_TRUE((LogonWayRequest{.Req = "r", .Login = login, .Password = "p"}.Validate())) << login;
}

}  // namespace
}  // namespace tambrel::oauth::oidc
