/*
 * Builds the library's error objects and turns an exception in flight into one. A maker looks up
 * the message of its code, formats its values as text and hands both to Make, which stores them in
 * numbered slots of a record together with a kind. The kind is a table of functions through which
 * the record's message and named fields are read back. A field is found by its position, so the
 * order in which a maker passes its values must match the name array of its kind.
 */
#include "http/include/http/errors.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <span>

namespace Http {

namespace {

struct Kind {
  std::uint32_t code;
  // A listed code without a message differs from an unlisted one: HttpErrorMessage gives an empty
  // text for the first and null for the second.
  const char* message;  // null: none
};

constexpr Kind kKinds[] = {
    {kThreadingInitializationError, "Threading initialization error"},
    {kNetworkInitializationError, "Network initialization error"},
    {kEventQueueError, "Event queue error"},
    {kSocketBindError, "Socket bind error"},
    {kInvalidEngineError, "Invalid engine error"},
    {kThreadingModelError, "Threading model error"},
    {kWriteResponseBodyError, "Write response body error"},
    {kExtraResponseWriteError, "Extra response write error"},
    {kConnectionClosedByClient, "Connection closed by client"},
    {kReceiveJobCancelledError, "Receive job cancelled error"},
    {kSendJobCancelledError, "Send job cancelled error"},
    {kRequestCancelledError, "Request cancelled error"},
    {kTaskQueuePostError, "Task queue post error"},
    {kRequestHandlerNotFoundError, "Request handler not found error"},
    {kRequestAlreadyDestroyedError, "Request already destroyed error"},
    {kInternalError, "Internal error"},
    {kInternalTimeoutError, nullptr},
    {kConnectionCloseOnDestroyedRequest, "Connection close on destroyed request"},
    {kInvalidHttpSchemeError, "Invalid http scheme error"},
};

// A record's texts: slot 0 the message, then one narrow text per field of its list.
Common::WideString MessageText(const Common::ErrorRecord* record) {
  const auto* text = static_cast<const char*>(Common::GetErrorRecordText(record, 0));
  Common::WideString wide;
  // The unsigned cast keeps bytes above 0x7F from being sign-extended: 0xE9 becomes 0x00E9. Bytes
  // are widened one by one, so a multi-byte sequence is not decoded.
  for (; text != nullptr && *text != 0; ++text) wide.push_back(static_cast<unsigned char>(*text));
  return wide;
}

// The field list of a kind: its names in slot order, and the list as the record reports it.
struct FieldList {
  // names, count and list describe the same fields and have to change together; the list also ends
  // with the module field, which has no slot here.
  const char* const* names;
  std::size_t count;
  const char* list;
};

// The list is a template argument so that each kind gets a plain function with its names built in.
// In kBindList "Port" has index 1 and is read from slot 2, since slot 0 is the message; a name not
// in the list goes on to the module fields.
template <const FieldList& kList>
const char* ListField(const Common::ErrorRecord* record, const char* name) {
  for (std::size_t i = 0; i < kList.count; ++i)
    if (std::strcmp(kList.names[i], name) == 0)
      return static_cast<const char*>(Common::GetErrorRecordText(record, i + 1));
  return Common::ErrorRecord::GetModuleField(record, name);
}

template <const FieldList& kList>
constexpr Common::ErrorKind ListKind() {
  return {Common::DestroyErrorRecord,
          Common::CloneSizedErrorRecord,
          MessageText,
          Common::NoNumberField,
          ListField<kList>,
          Common::NoWideTextField,
          [](const Common::ErrorRecord*) { return kList.list; }};
}

// An array cannot be empty, so it holds a null; the count of 0 in kMessageList keeps that null
// away from strcmp.
constexpr const char* kNoNames[] = {nullptr};
constexpr const char* kCodeNames[] = {"Code"};
constexpr const char* kBindNames[] = {"Address", "Port"};
constexpr const char* kUriNames[] = {"Scheme", "Hostname", "Port", "Path", "Query"};
constexpr const char* kFlagNames[] = {"Dns", "Ssl", "Connection", "Timeout", "Request", "Parser"};

constexpr FieldList kMessageList = {kNoNames, 0, "$module"};
constexpr FieldList kCodeList = {kCodeNames, 1, "Code,$module"};
constexpr FieldList kBindList = {kBindNames, 2, "Address,Port,$module"};
constexpr FieldList kUriList = {kUriNames, 5, "Scheme,Hostname,Port,Path,Query,$module"};
constexpr FieldList kFlagList = {kFlagNames, 6, "Dns,Ssl,Connection,Timeout,Request,Parser,$module"};

// Make puts the address of a kind into the record, so the kinds have static storage and outlast
// the errors that refer to them.
constexpr Common::ErrorKind kMessageKind = ListKind<kMessageList>();
constexpr Common::ErrorKind kCodeKind = ListKind<kCodeList>();
constexpr Common::ErrorKind kBindKind = ListKind<kBindList>();
constexpr Common::ErrorKind kUriKind = ListKind<kUriList>();
constexpr Common::ErrorKind kFlagKind = ListKind<kFlagList>();

// The message, then the field texts.
Common::Error Make(const Common::ErrorLocation& site, std::uint32_t code, const Common::ErrorKind& kind,
                   const char* message, std::initializer_list<const char*> fields) {
  // Room for the message and six fields, the number kFlagList has. A kind with more fields needs a
  // larger array, as the loop below does not check the bound.
  Common::ErrorText texts[7] = {};
  texts[0] = {message, false};
  std::size_t count = 1;
  // The pointers may belong to temporaries of the calling expression, which live until Make has
  // returned.
  for (const char* field : fields) texts[count++] = {field, false};
  return Common::Error(Common::MakeTextsErrorRecord(site, code, &kind, std::span(texts, count)));
}

std::string Signed(std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters and the closing NUL.
  char text[24];
  std::snprintf(text, sizeof text, "%lli", static_cast<long long>(value));
  return text;
}

std::string Unsigned(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  return text;
}

const char* Flag(bool value) {
  return value ? "1" : "0";
}

}  // namespace

const char* HttpErrorMessage(std::uint32_t code) {
  for (const Kind& kind : kKinds)
    if (kind.code == code) return kind.message != nullptr ? kind.message : "";
  return nullptr;
}

// A code without a text, such as kInternalTimeoutError, becomes a plain error with no message
// slot.
Common::Error MakeHttpError(const Common::ErrorLocation& site, ErrorCode code) {
  const char* message = HttpErrorMessage(code);
  if (message == nullptr || *message == 0) return Common::MakeError(site, code);
  return Make(site, code, kMessageKind, message, {});
}

// The value becomes the text of the field "Code": -5 is stored as "-5".
Common::Error MakeCodeError(const Common::ErrorLocation& site, ErrorCode code, std::int64_t value) {
  return Make(site, code, kCodeKind, HttpErrorMessage(code), {Signed(value).c_str()});
}

Common::Error MakeSocketBindError(const Common::ErrorLocation& site, const std::string& address,
                                  std::uint64_t port) {
  return Make(site, kSocketBindError, kBindKind, HttpErrorMessage(kSocketBindError),
              {address.c_str(), Unsigned(port).c_str()});
}

// Passes the values in the order of kFlagNames: five flags as "1" or "0", then the parser's number
// in decimal. A timeout is also attached as a cause, so that a walk along the causes finds its
// code.
Common::Error MakeInternalError(const Common::ErrorLocation& site, const ConnectionFlags& flags) {
  Common::Error error = Make(site, kInternalError, kFlagKind, HttpErrorMessage(kInternalError),
                             {Flag(flags.dns), Flag(flags.ssl), Flag(flags.connection), Flag(flags.timeout),
                              Flag(flags.request), Signed(flags.parser).c_str()});
  if (flags.timeout) Common::Error::SetCause(error, Common::MakeError(site, kInternalTimeoutError));
  return error;
}

// Call it from inside a catch block: the bare throw rethrows the current exception to sort it by
// type, and without one it ends the process. A library error comes back unchanged; a standard
// exception becomes an internal error whose cause carries the what() text.
Common::Error CurrentExceptionError(const Common::ErrorLocation& site) noexcept {
  try {
    try {
      throw;
    } catch (const Common::Error& error) {
      return error;
    } catch (const std::exception& exception) {
      Common::Error error = MakeInternalError(site, ConnectionFlags{});
      Common::Error::SetCause(error, Common::MakeErrorWithText(site, kInternalError, exception.what()));
      return error;
    } catch (...) {
      return MakeInternalError(site, ConnectionFlags{});
    }
  } catch (...) {
    // Memory ran out while the error was made.
    return Common::MakeError(site, kInternalError);
  }
}

// The scheme is passed as a number because this error is for values that have no name.
Common::Error MakeInvalidSchemeError(const Common::ErrorLocation& site, std::int64_t scheme,
                                     const std::string& host, std::uint64_t port, const std::string& path,
                                     const std::string& query) {
  return Make(site, kInvalidHttpSchemeError, kUriKind, HttpErrorMessage(kInvalidHttpSchemeError),
              {Signed(scheme).c_str(), host.c_str(), Unsigned(port).c_str(), path.c_str(), query.c_str()});
}

// The 16-bit libcurl code is combined with kCurlErrorBase. Such codes are not in kKinds, so the
// message comes from the caller, and null counts as an empty text.
Common::Error MakeCurlError(const Common::ErrorLocation& site, std::uint16_t code, const char* text) {
  return Make(site, kCurlErrorBase | code, kMessageKind, text != nullptr ? text : "", {});
}

}  // namespace Http
