// The library's error kinds: codes, messages, field lists and field texts.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>

#include "common/error.h"
#include "common/messages.h"
#include "http/include/http/errors.h"

namespace {

using Common::Error;

// Each wide character is cut down to a char, so only ASCII text comes through unchanged. That is
// enough for the fixed messages compared here.
std::string Message(const Error& error) {
  const Common::WideString text = Error::ToString(error);
  return std::string(text.begin(), text.end());
}

std::string Field(const Error& error, const char* name) {
  const char* text = error.Record()->kind->GetTextField(error.Record(), name);
  return text != nullptr ? text : "<none>";
}

// The names come back as one comma-separated text, so comparing it checks the order of the fields
// as well as their presence.
std::string Names(const Error& error) {
  return error.Record()->kind->GetFieldNames(error.Record());
}

// Each row pairs a freshly made error with its expected code, whose upper half is 0x0294
// throughout, and one loop puts all rows through the same checks.
TEST(HttpErrors, EveryKindHasItsCodeMessageAndFieldList) {
  const struct {
    Error error;
    std::uint32_t code;
    const char* message;
    const char* names;
  } cases[] = {
      {Http::MakeCodeError(COMMON_ERROR_SITE, Http::kThreadingInitializationError, -5), 0x02940003,
       "Threading initialization error", "Code,$module"},
      {Http::MakeCodeError(COMMON_ERROR_SITE, Http::kNetworkInitializationError, 10091), 0x02940004,
       "Network initialization error", "Code,$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kEventQueueError), 0x0294000B, "Event queue error",
       "$module"},
      {Http::MakeSocketBindError(COMMON_ERROR_SITE, "127.0.0.1", 8080), 0x0294000D, "Socket bind error",
       "Address,Port,$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kInvalidEngineError), 0x0294000E, "Invalid engine error",
       "$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kThreadingModelError), 0x0294001D,
       "Threading model error", "$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kWriteResponseBodyError), 0x02940021,
       "Write response body error", "$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kExtraResponseWriteError), 0x02940022,
       "Extra response write error", "$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kConnectionClosedByClient), 0x02940023,
       "Connection closed by client", "$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kReceiveJobCancelledError), 0x02940029,
       "Receive job cancelled error", "$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kSendJobCancelledError), 0x0294002A,
       "Send job cancelled error", "$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kRequestCancelledError), 0x0294002B,
       "Request cancelled error", "$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kTaskQueuePostError), 0x02940033, "Task queue post error",
       "$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kRequestHandlerNotFoundError), 0x0294003C,
       "Request handler not found error", "$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kRequestAlreadyDestroyedError), 0x0294003D,
       "Request already destroyed error", "$module"},
      {Http::MakeInternalError(COMMON_ERROR_SITE, {}), 0x02940046, "Internal error",
       "Dns,Ssl,Connection,Timeout,Request,Parser,$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kInternalTimeoutError), 0x02940047, "", "$module"},
      {Http::MakeHttpError(COMMON_ERROR_SITE, Http::kConnectionCloseOnDestroyedRequest), 0x02940051,
       "Connection close on destroyed request", "$module"},
      {Http::MakeInvalidSchemeError(COMMON_ERROR_SITE, 7, "h", 0, "/a", "b=1"), 0x0294005A,
       "Invalid http scheme error", "Scheme,Hostname,Port,Path,Query,$module"},
  };
  for (const auto& c : cases) {
    // Names the failing row by its message. The internal timeout row has an empty message, so its
    // trace is blank.
    SCOPED_TRACE(c.message);
    // Has to be fatal: the helpers below dereference the record without a check.
    ASSERT_NE(c.error.Record(), nullptr);
    EXPECT_EQ(Error::GetCode(c.error), c.code);
    EXPECT_EQ(Message(c.error), c.message);
    EXPECT_EQ(Names(c.error), c.names);
    // No row passes a value for this field; the error supplies it itself.
    EXPECT_EQ(Field(c.error, "$module"), Common::GetModuleIdentifier());
  }
  // These indexes rely on the two MakeCodeError rows staying first in the table. The value -5
  // shows that the sign survives.
  EXPECT_EQ(Field(cases[0].error, "Code"), "-5");
  EXPECT_EQ(Field(cases[1].error, "Code"), "10091");
}

TEST(HttpErrors, SocketBindFields) {
  // 65535 is the highest port. Held as a signed 16-bit number it would read back as -1.
  const Error error = Http::MakeSocketBindError(COMMON_ERROR_SITE, "0.0.0.0", 65535);
  EXPECT_EQ(Field(error, "Address"), "0.0.0.0");
  EXPECT_EQ(Field(error, "Port"), "65535");
  EXPECT_EQ(Field(error, "$module"), DIRLINK_TEST_MODULE_IDENTIFIER);
  // "Code" belongs to other kinds, and "port" differs from a real field only in case, so lookup
  // must be exact and case-sensitive.
  EXPECT_EQ(Field(error, "Code"), "<none>");
  EXPECT_EQ(Field(error, "port"), "<none>");
}

// Sets the timeout flag alone first, then other members without it, to show that the nested error
// depends on that flag and not on the error kind.
TEST(HttpErrors, InternalErrorNestsTheTimeoutOnlyWhenItIsSet) {
  const Error timeout = Http::MakeInternalError(COMMON_ERROR_SITE, {.timeout = true});
  const char* names[] = {"Dns", "Ssl", "Connection", "Timeout", "Request", "Parser"};
  const char* values[] = {"0", "0", "0", "1", "0", "0"};
  // The two arrays run in parallel: only index 3, "Timeout", expects "1". Unset members still read
  // as "0" and not as missing.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Field(timeout, names[i]), values[i]) << names[i];
  const Error inner = Error::GetInner(timeout);
  EXPECT_EQ(Error::GetCode(inner), 0x02940047u);
  EXPECT_EQ(Names(inner), "$module");
  // The nested error carries the line of the call that made the outer one, not a line inside the
  // library.
  EXPECT_EQ(inner.Record()->location.line, timeout.Record()->location.line);

  const Error other =
      Http::MakeInternalError(COMMON_ERROR_SITE, {.dns = true, .request = true, .parser = -3});
  // With nothing nested, GetInner still returns an Error, but one whose record is null.
  EXPECT_EQ(Error::GetInner(other).Record(), nullptr);
  EXPECT_EQ(Field(other, "Dns"), "1");
  EXPECT_EQ(Field(other, "Request"), "1");
  // Parser keeps its number, while the flags beside it read as 0 or 1.
  EXPECT_EQ(Field(other, "Parser"), "-3");
}

TEST(HttpErrors, InvalidSchemeFields) {
  // Every argument is different, so two swapped fields would show up. The query is given without
  // its question mark.
  const Error error =
      Http::MakeInvalidSchemeError(COMMON_ERROR_SITE, 9, "host.example", 8443, "/a/b", "x=1&y");
  EXPECT_EQ(Field(error, "Scheme"), "9");
  EXPECT_EQ(Field(error, "Hostname"), "host.example");
  EXPECT_EQ(Field(error, "Port"), "8443");
  EXPECT_EQ(Field(error, "Path"), "/a/b");
  EXPECT_EQ(Field(error, "Query"), "x=1&y");
}

TEST(HttpErrors, CurlFailuresCarryTheCurlCodeAndLibcurlsText) {
  // A transfer libcurl cannot even start: the name is reserved never to resolve.
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  // libcurl writes its description here during the transfer, so the array must outlive the perform
  // call. Zeroing it leaves an empty string if nothing is written.
  char text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, "http://host.invalid/");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, text);
  // Caps the whole transfer at 20 seconds. The option is read as a long from variable arguments,
  // hence the L suffix.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  const CURLcode code = curl_easy_perform(curl);
  // Cleaned up before the fatal check, so a failure there does not leak the handle; the text stays
  // valid because it belongs to the test.
  curl_easy_cleanup(curl);
  ASSERT_EQ(code, CURLE_COULDNT_RESOLVE_HOST) << text;
  const Error error = Http::MakeCurlError(COMMON_ERROR_SITE, static_cast<std::uint16_t>(code), text);
  // CURLE_COULDNT_RESOLVE_HOST is 6, which lands in the low half: 0x0226 and 0x0006 give
  // 0x02260006.
  EXPECT_EQ(Error::GetCode(error), 0x02260006u);
  EXPECT_EQ(Message(error), text);
  // Without this, the comparison above would also pass with both texts empty.
  EXPECT_NE(Message(error), "");
  EXPECT_EQ(Names(error), "$module");
}

}  // namespace
