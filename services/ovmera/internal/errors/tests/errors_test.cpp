/*
 * Checks the error chain by what comes out of it. Errors are built with the constructors and
 * wrappers, sent through WriteResponse into a recorder by Written, and the status, headers and
 * JSON body are compared with literal values. Other tests ask the chain directly: which link is
 * found, how a transport failure is classified, what text a peer's reply turns into. The table
 * tests run the same assertions over ready-made errors, with the row's name in the trace. The last
 * test swaps the exit function and puts the former one back.
 */
#include "ovmera/internal/errors/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/context.h"
#include "platform/http/errors.h"
#include "platform/http/recorder.h"
#include "platform/http/tls.h"
#include "sevrane/idp_token/token_error.h"

namespace ovmera::errors {
namespace {

namespace http = platform::http;
using nlohmann::json;

// What a client would see of an error. The body is kept parsed, so comparisons do not depend on
// the order of keys.
struct Reply {
  int status;
  http::Header header;
  json body;
};

// Uses EXPECT because ASSERT macros cannot return from a function with a result. A body that is
// not JSON makes json::parse throw, which ends the calling test as failed.
Reply Written(const Error& err) {
  http::ResponseRecorder w;
  EXPECT_TRUE(WriteResponse(w, err));
  return {w.status(), w.sent_header(), json::parse(w.body())};
}

TEST(ErrorsTest, RepliesOfTheConstructors) {
  const Error cause = Error::New("boom");
  struct Case {
    const char* name;
    Error err;
    int status;
    const char* domain;
    const char* code;
    // Compared with the error's own message, with debug "msg" and, for the OAuth2 grant, with
    // "error_description".
    std::string text;
  };
  // ActionImpossible takes a plain text, not a format, so "100%s" has to come out unchanged. In
  // the "wrapped bug" row the "[bug] " mark stays at the domain link's place in the chain, behind
  // the later message: "creating http request: [bug] x".
  const Case cases[] = {
      {"bug", BugError(cause), 500, "AGENT_CORE", "BUG", "[bug] boom"},
      {"bugf", BugErrorf("x=%d", 1), 500, "AGENT_CORE", "BUG", "[bug] x=1"},
      {"unavailable", ServerUnavailablef("down"), 503, "AGENT_CORE", "SERVICE_UNAVAILABLE", "down"},
      {"not found", NotFoundf("unit %q", "x"), 404, "AGENT_CORE", "NOT_FOUND", "unit \"x\""},
      {"bad arg", BadArg(cause), 400, "AGENT_CORE", "BAD_ARGUMENT", "boom"},
      {"bad creds", BadCredsf("no"), 401, "AGENT_CORE", "BAD_CREDENTIALS", "no"},
      {"impossible", ActionImpossible("100%s"), 400, "AGENT_CORE", "ACTION_IMPOSSIBLE", "100%s"},
      {"not registered", AgentNotRegistered(), 503, "AGENT_CORE", "AGENT_NOT_REGISTERED",
       "the agent is not registered with an upstream server"},
      {"denied", AccessDenied(cause), 403, "AGENT_CORE", "ACCESS_DENIED", "boom"},
      {"bad gateway", BadGatewayError("gw"), 502, "AGENT_CORE", "BAD_GATEWAY", "gw"},
      {"too many", TooManyRequests(cause), 429, "AGENT_CORE", "TOO_MANY_REQUESTS", "boom"},
      {"network", NetworkError(cause), 500, "AGENT_CORE", "NETWORK_ERROR", "boom"},
      {"network unavailable", NetworkUnavailableError(cause), 503, "AGENT_CORE", "NETWORK_UNAVAILABLE",
       "boom"},
      {"registration", BadRegistration(cause), 503, "AGENT_CORE", "REGISTRATION_IS_INVALID", "boom"},
      {"io", IO(cause), 500, "AGENT_CORE", "IO_ERROR", "boom"},
      {"marshal", Marshal(cause), 500, "AGENT_CORE", "MARSHAL_ERROR", "boom"},
      {"unmarshal", Unmarshal(cause), 500, "AGENT_CORE", "UNMARSHAL_ERROR", "boom"},
      {"unknown ca", UnknownCA(cause), 500, "AGENT_CORE", "UNKNOWN_CA", "boom"},
      {"expired", CertificateExpired(cause), 500, "AGENT_CORE", "CERTIFICATE_EXPIRED", "boom"},
      {"bad certificate", BadCertificate(cause), 500, "AGENT_CORE", "BAD_CERTIFICATE", "boom"},
      {"dns", DnsLookupError(cause), 500, "AGENT_CORE", "DNS_LOOKUP_ERROR", "boom"},
      {"bad grant", OAuth2BadGrantf("g"), 400, "ACCESS", "INVALID_GRANT", "g"},
      {"bad jwt", BadJwt(cause), 401, "ACCESS", "BAD_JWT", "boom"},
      {"plain", Error::New("plain"), 500, "AGENT_CORE", "INTERNAL_ERROR", "plain"},
      {"plain with status", WithHTTPStatus(Error::New("plain"), 418), 418, "AGENT_CORE", "INTERNAL_ERROR",
       "plain"},
      {"wrapped bug", Wrap(BugErrorf("x"), "creating http request"), 500, "AGENT_CORE", "BUG",
       "creating http request: [bug] x"},
      {"wrapped twice", Wrap(NotFoundf("x"), "inner", "outer"), 404, "AGENT_CORE", "NOT_FOUND",
       "outer: inner: x"},
      {"wrapf", Wrapf(BadArgf("x"), "step %d", 2), 400, "AGENT_CORE", "BAD_ARGUMENT", "step 2: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.Message(), c.text);
    const Reply r = Written(c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header.Get("Content-Type"), "application/json");
    // Holds as long as the reply is written compactly, as dump() does. Indentation or a line break
    // at the end would still parse but make the length differ.
    EXPECT_EQ(r.header.Get("Content-Length"), std::to_string(r.body.dump().size()));
    EXPECT_EQ(r.body["domain"], c.domain);
    EXPECT_EQ(r.body["code"], c.code);
    // Compares the whole object, so a further debug key would fail here too.
    EXPECT_EQ(r.body["debug"], json({{"msg", c.text}}));
    // The test for absence needs contains: r is const, and operator[] on a const json requires the
    // key to exist.
    EXPECT_FALSE(r.body.contains("context"));
    // The one row of this table with an OAuth2 error name; OAuth2BadClient, which sets one too,
    // has its own test.
    if (std::string_view(c.code) == "INVALID_GRANT") {
      EXPECT_EQ(r.body["error"], "invalid_grant");
      EXPECT_EQ(r.body["error_description"], c.text);
    } else {
      EXPECT_FALSE(r.body.contains("error"));
    }
  }
}

TEST(ErrorsTest, OAuth2BadClientAndNTLM) {
  // The message is wrapped around the finished error, yet it has to show up in both "msg" and
  // "error_description": they are taken from the whole chain's text, not from the domain link
  // alone.
  const Reply client = Written(Wrap(OAuth2BadClient("unknown client"), "token"));
  EXPECT_EQ(client.status, 401);
  EXPECT_EQ(client.body, json::parse(R"({"domain":"ACCESS","code":"INVALID_CLIENT",
      "debug":{"msg":"token: unknown client"},"error":"invalid_client","error_description":"token: unknown client"})"));
  EXPECT_TRUE(IsOauth2BadClient(Wrap(OAuth2BadClient("x"), "y")));
  EXPECT_FALSE(IsOauth2BadClient(BadJwt(Error::New("x"))));

  const Reply ntlm = Written(NTLMError(Error::New("bad token")));
  EXPECT_EQ(ntlm.body["code"], "NTLM_ERROR");
  EXPECT_EQ(ntlm.body["context"], json({{"error", "bad token"}}));
}

TEST(ErrorsTest, StatusAndHeaderLinks) {
  // The name is given in lower case and looked up below as "Retry-After", so the header must treat
  // the two spellings as one name.
  const Error base = WithHTTPHeader(Error::New("x"), "retry-after", "5");
  EXPECT_EQ(HTTPStatus(base), 500);
  // The header link already counts as status 500, so asking for 500 again must hand back the same
  // error instead of growing the chain. Asking for 503 below needs a new link.
  const Error same = WithHTTPStatus(base, 500);
  EXPECT_TRUE(same.SameAs(base));
  const Error other = WithHTTPStatus(base, 503);
  EXPECT_FALSE(other.SameAs(base));
  EXPECT_EQ(HTTPStatus(other), 503);
  ASSERT_TRUE(HTTPHeader(other));
  // Queries read the first status link, so the new 503 link must carry the earlier link's headers
  // or the 5 would be lost.
  EXPECT_EQ(HTTPHeader(other)->Get("Retry-After"), "5");
  EXPECT_FALSE(HTTPHeader(Error::New("x")));

  // A second value under the same name is added and does not replace the first: the reply carries
  // 5, then 6. NetworkUnavailableError on top must keep both, as well as the 503.
  const Error twice = WithHTTPHeader(other, "Retry-After", "6");
  const Reply r = Written(NetworkUnavailableError(twice));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.header.Values("Retry-After"), (std::vector<std::string>{"5", "6"}));
  EXPECT_EQ(r.body["code"], "NETWORK_UNAVAILABLE");
  EXPECT_EQ(other.Message(), "x");
}

TEST(ErrorsTest, ChainQueries) {
  const Error sentinel = Error::New("sentinel");
  // %w makes the sentinel a link of the chain, below the status and domain links and the outer
  // message, so finding it means looking through all of them.
  const Error err = Wrap(NotFoundf("%w", sentinel), "outer");
  EXPECT_TRUE(Is(err, sentinel));
  EXPECT_TRUE(platform::Is(err, sentinel));
  ASSERT_NE(FindDomainError(err), nullptr);
  EXPECT_EQ(FindDomainError(err)->model().Code, "NOT_FOUND");
  // Compares pointers: both lookups must reach the same link inside the chain, not equal copies.
  EXPECT_EQ(platform::As<domainError>(err), FindDomainError(err));
  EXPECT_EQ(FindDomainError(Error::New("x")), nullptr);
  EXPECT_EQ(Unwrap(Error::New("x")), nullptr);

  // Kept in a variable because FindDomainError returns a pointer into the chain, which must
  // outlive the uses of bug.
  const Error bugError = BugErrorf("a \"b\"");
  const domainError* bug = FindDomainError(bugError);
  EXPECT_EQ(bug->Format('q'), R"("[bug] a \"b\"")");
  EXPECT_EQ(bug->Format('s'), "[bug] a \"b\"");
  // The detailed form is that of the wrapped error, so the "[bug] " mark is missing here while 'q'
  // and 's' have it.
  EXPECT_EQ(bug->Format('v', true), "a \"b\"\n");
  EXPECT_EQ(bug->Format('d'), "");
}

TEST(ErrorsTest, DependencyReplies) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* text;
    const char* code;
    // In nlohmann's brace lists, a list whose elements are all pairs starting with a string
    // becomes an object, so {{"unit", "x"}} means {"unit":"x"}.
    json context;
  };
  // An AGENT_CORE reply keeps the peer's code and context. Other replies become DEPENDENCY_ERROR,
  // with the body put into the context: under "json" when it is an object that fits the reply
  // model, else under "plain" as text. So "[1]" is plain although it is valid JSON, and
  // {"domain":1} is plain because its domain is not a string. Plain bodies are quoted in the
  // message, objects are not.
  const Case cases[] = {
      {"agent core",
       404,
       R"({"domain":"AGENT_CORE","code":"NOT_FOUND","context":{"unit":"x"},"debug":{"msg":"no x"}})",
       "code 404, no x",
       "NOT_FOUND",
       {{"unit", "x"}}},
      {"access",
       401,
       R"({"domain":"ACCESS","code":"BAD_JWT"})",
       "code 401, ACCESS.BAD_JWT",
       "DEPENDENCY_ERROR",
       {{"response", {{"json", {{"domain", "ACCESS"}, {"code", "BAD_JWT"}}}}}}},
      {"access with msg",
       401,
       R"({"domain":"ACCESS","code":"BAD_JWT","debug":{"msg":"expired"}})",
       "code 401, ACCESS.BAD_JWT: expired",
       "DEPENDENCY_ERROR",
       {{"response",
         {{"json", {{"domain", "ACCESS"}, {"code", "BAD_JWT"}, {"debug", {{"msg", "expired"}}}}}}}}},
      {"plain object",
       500,
       R"({"message":"x"})",
       R"(code 500, body {"message":"x"})",
       "DEPENDENCY_ERROR",
       {{"response", {{"json", {{"message", "x"}}}}}}},
      {"empty object",
       502,
       "{}",
       "code 502, body {}",
       "DEPENDENCY_ERROR",
       {{"response", {{"json", json::object()}}}}},
      {"array",
       500,
       "[1]",
       R"(code 500, body "[1]")",
       "DEPENDENCY_ERROR",
       {{"response", {{"plain", "[1]"}}}}},
      {"text",
       503,
       "down\n",
       R"(code 503, body "down\n")",
       "DEPENDENCY_ERROR",
       {{"response", {{"plain", "down\n"}}}}},
      {"wrong types",
       500,
       R"({"domain":1})",
       R"(code 500, body "{\"domain\":1}")",
       "DEPENDENCY_ERROR",
       {{"response", {{"plain", R"({"domain":1})"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error err = DependencyErrorEx(c.status, c.body);
    EXPECT_EQ(err.Message(), c.text);
    const Reply r = Written(err);
    // The peer's status is passed on as the status of the agent's own reply.
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["domain"], "AGENT_CORE");
    EXPECT_EQ(r.body["code"], c.code);
    EXPECT_EQ(r.body["context"], c.context);
    EXPECT_EQ(r.body["debug"]["msg"], c.text);
  }
}

TEST(ErrorsTest, TransportPredicates) {
  using Reason = http::CertificateError::Reason;
  // Puts the certificate error under a "dial" message, so the predicates have to search the chain
  // and cannot look at the outermost error alone.
  const auto cert = [](Reason reason) {
    return Errorf("dial: %w",
                  Error::Make<http::CertificateError>(reason, 0, "tls: certificate verify failed"));
  };
  // Adds the request layer, with the cause's text repeated in its own text.
  const auto request = [](Error cause) {
    return Error::Make<http::RequestError>("Get", "https://x/", "Get \"https://x/\": " + cause.Message(),
                                           cause);
  };
  // The text is "refused" whatever the number is, so the ECONNRESET row, which must come back
  // unchanged, shows that the errno value decides and not the wording.
  const auto call = [](int number) {
    return Errorf("dial tcp: %w", Error::Make<http::SyscallError>("connect", number, Error::New("refused")));
  };
  struct Case {
    const char* name;
    Error err;
    const char* code;  // empty: left as it is
  };
  // An unknown authority is recognised both as a CertificateError with that reason and as the bare
  // sentinel. A wrong host name counts as a bad certificate, while the reason kOther stays
  // unclassified.
  const Case cases[] = {
      {"unknown ca", request(cert(Reason::kUnknownAuthority)), "UNKNOWN_CA"},
      {"unknown ca sentinel", Errorf("x: %w", http::ErrUnknownAuthority), "UNKNOWN_CA"},
      {"expired", request(cert(Reason::kExpired)), "CERTIFICATE_EXPIRED"},
      {"wrong host", request(cert(Reason::kHostname)), "BAD_CERTIFICATE"},
      {"other certificate", request(cert(Reason::kOther)), ""},
      {"refused", request(call(ECONNREFUSED)), "NETWORK_ERROR"},
      {"unreachable", request(call(EHOSTUNREACH)), "NETWORK_ERROR"},
      {"reset", request(call(ECONNRESET)), ""},
      {"eof", request(Errorf("read response: %w", http::ErrUnexpectedEOF)), "NETWORK_ERROR"},
      {"connection timeout",
       request(platform::WithKind(Errorf("dial tcp: %w", platform::ErrDeadlineExceeded),
                                  http::ErrCanceledWaitingForConnection)),
       "NETWORK_ERROR"},
      {"dns", request(Errorf("dial tcp: %w", Error::Make<http::DNSError>("x.invalid", "lookup x.invalid"))),
       "DNS_LOOKUP_ERROR"},
      {"plain", Error::New("plain"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error handled = HandleRequestError(c.err);
    EXPECT_EQ(handled.Message(), c.err.Message());
    // Unclassified errors must come back as the very same error, not just with equal text. The
    // checks after this need a domain link, which these rows do not have.
    if (*c.code == '\0') {
      EXPECT_TRUE(handled.SameAs(c.err));
      continue;
    }
    ASSERT_NE(FindDomainError(handled), nullptr);
    EXPECT_EQ(FindDomainError(handled)->model().Code, c.code);
    EXPECT_EQ(HTTPStatus(handled), 500);
  }

  EXPECT_TRUE(IsCertificateError(cert(Reason::kHostname)));
  EXPECT_FALSE(IsCertificateError(cert(Reason::kOther)));
  // A header timeout counts as a timeout in general, but the general ErrTimeout must not count as
  // a header timeout.
  const Error header_timeout = request(http::ErrResponseHeaderTimeout);
  EXPECT_TRUE(IsTimeout(header_timeout));
  EXPECT_TRUE(IsAwaitingResponseHeadersTimeout(Wrap(header_timeout, "calling")));
  EXPECT_FALSE(IsAwaitingResponseHeadersTimeout(http::ErrTimeout));
  EXPECT_TRUE(IsTimeout(Errorf("read: %w", http::ErrTimeout)));
  EXPECT_FALSE(IsTimeout(request(Error::New("x"))));

  // The code inside the token error decides, not its type: "invalid_client" matches and
  // "invalid_grant" does not.
  const Error token = Error::Make<sevrane::idp_token::TokenError>(Error::New("401"), "invalid_client", "");
  EXPECT_TRUE(IsInvalidClient(Wrap(token, "getting token")));
  EXPECT_FALSE(
      IsInvalidClient(Error::Make<sevrane::idp_token::TokenError>(Error::New("400"), "invalid_grant", "")));
}

TEST(ErrorsTest, AbortWritesTheTextAndExits) {
  // Abort runs in a child process, so the real exit does not end the test program. The anchors at
  // both ends of the pattern make sure nothing but this one line reaches standard error.
  EXPECT_EXIT(Abort(3, Wrap(Error::New("cause"), "init fs")), ::testing::ExitedWithCode(3),
              "^init fs: cause\n$");
  // Starts at a value Exit is not called with, so a replacement that was not run would show.
  int code = -1;
  const ExitFunc previous = SetExitFunc([&](int c) { code = c; });
  Exit(7);
  // The replacement refers to the local variable code, so it must be taken out before the test
  // returns.
  SetExitFunc(previous);
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace ovmera::errors
