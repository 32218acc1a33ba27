/*
 * Defines the client's error values, the protocol error that pairs an LDAP result code with a
 * cause, and the escaping needed to build DNs. Connection code makes errors with NewProtocolError
 * or wraps the dial errors, and KnownError later reduces either sort to one plain value for
 * callers. BaseDN relies on EscapeDNValue for each label, so the separators it writes are the only
 * unescaped commas.
 */
#include "quorvane/internal/ds/ldap/errors.h"

#include "platform/format.h"

namespace quorvane::ds::ldap {

using platform::Error;

// The host and refusal errors are wrapped by the dialing code; the other four are what KnownError
// derives from result codes.
const Error ErrInvalidCredentials = Error::New("invalid credentials");
const Error ErrNoSuchHost = Error::New("no such host");
const Error ErrConnectionRefused = Error::New("connection refused");
const Error ErrNetworkError = Error::New("network error");
const Error ErrTimeout = Error::New("timeout");
const Error ErrResultSizeLimitExceeded = Error::New("result size limit exceeded");

// The names serve message text only; decisions go by number. The views point at literals, so they
// stay valid for the whole run.
std::string_view ResultCodeName(int code) {
  switch (code) {
    case 0: return "Success";
    case 1: return "Operations Error";
    case 2: return "Protocol Error";
    case 3: return "Time Limit Exceeded";
    case 4: return "Size Limit Exceeded";
    case 5: return "Compare False";
    case 6: return "Compare True";
    case 7: return "Auth Method Not Supported";
    case 8: return "Strong Auth Required";
    case 10: return "Referral";
    case 11: return "Admin Limit Exceeded";
    case 12: return "Unavailable Critical Extension";
    case 13: return "Confidentiality Required";
    case 14: return "Sasl Bind In Progress";
    case 16: return "No Such Attribute";
    case 17: return "Undefined Attribute Type";
    case 18: return "Inappropriate Matching";
    case 19: return "Constraint Violation";
    case 20: return "Attribute Or Value Exists";
    case 21: return "Invalid Attribute Syntax";
    case 32: return "No Such Object";
    case 33: return "Alias Problem";
    case 34: return "Invalid DN Syntax";
    case 35: return "Is Leaf";
    case 36: return "Alias Dereferencing Problem";
    case 48: return "Inappropriate Authentication";
    case 49: return "Invalid Credentials";
    case 50: return "Insufficient Access Rights";
    case 51: return "Busy";
    case 52: return "Unavailable";
    case 53: return "Unwilling To Perform";
    case 54: return "Loop Detect";
    case 60: return "Sort Control Missing";
    case 61: return "Result Offset Range Error";
    case 64: return "Naming Violation";
    case 65: return "Object Class Violation";
    case 66: return "Not Allowed On Non Leaf";
    case 67: return "Not Allowed On RDN";
    case 68: return "Entry Already Exists";
    case 69: return "Object Class Mods Prohibited";
    case 70: return "Results Too Large";
    case 71: return "Affects Multiple DSAs";
    case 76: return "Virtual List View Error or Control Error";
    case 80: return "Other";
    case 81: return "Server Down";
    case 82: return "Local Error";
    case 83: return "Encoding Error";
    case 84: return "Decoding Error";
    case 85: return "Timeout";
    case 86: return "Auth Unknown";
    case 87: return "Filter Error";
    case 88: return "User Canceled";
    case 89: return "Param Error";
    case 90: return "No Memory";
    case 91: return "Connect Error";
    case 92: return "Not Supported";
    case 93: return "Control Not Found";
    case 94: return "No Results Returned";
    case 95: return "More Results To Return";
    case 96: return "Client Loop";
    case 97: return "Referral Limit Exceeded";
    case 118: return "Canceled";
    case 119: return "No Such Operation";
    case 120: return "Too Late";
    case 121: return "Cannot Cancel";
    case 122: return "Assertion Failed";
    case 123: return "Authorization Denied";
    case 200: return "Network Error";
    // The code ClientError gives to a search filter that libldap rejects.
    case 201: return "Filter Compile Error";
    case 202: return "Filter Decompile Error";
    case 203: return "Debugging Error";
    case 204: return "Unexpected Message";
    case 205: return "Unexpected Response";
    case 206: return "Empty password not allowed by the client";
    // Gaps in the numbering, such as 9 and 15, end here too.
    default: return "Unknown";
  }
}

// Code 49 with the cause "bad password" reads: LDAP Result Code 49 "Invalid Credentials": bad
// password.
std::string ProtocolError::Message() const {
  return platform::Sprintf("LDAP Result Code %d %q: %s", result_code_, ResultCodeName(result_code_),
                           cause_.Message());
}

Error NewProtocolError(int result_code, Error cause) {
  return Error::Make<ProtocolError>(result_code, std::move(cause));
}

Error NewProtocolError(int result_code, std::string cause) {
  return NewProtocolError(result_code, Error::New(std::move(cause)));
}

std::optional<Error> KnownError(const Error& err) {
  // Checked before the result code, so a dial failure wrapped in a protocol error still gives its
  // more exact cause.
  for (const Error* dial : {&ErrNoSuchHost, &ErrConnectionRefused}) {
    if (platform::Is(err, *dial)) return *dial;
  }
  if (const auto* protocol = platform::As<ProtocolError>(err)) {
    switch (protocol->ResultCode()) {
      // 3 is the server's time limit and 85 a client-side timeout. A wait that runs out in
      // AwaitResult carries kResultNetworkError instead, and so comes out as ErrNetworkError.
      case 3:
      case 85: return ErrTimeout;
      case 4: return ErrResultSizeLimitExceeded;
      case 49: return ErrInvalidCredentials;
      case kResultNetworkError: return ErrNetworkError;
      default: break;
    }
  }
  // Other result codes, and errors that are neither dial nor protocol errors, have no plain
  // counterpart; the caller still has err itself.
  return std::nullopt;
}

std::string EscapeDNValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Unsigned, so that c >> 4 below is an index from 0 to 15 even for bytes above 0x7F.
    const unsigned char c = static_cast<unsigned char>(value[i]);
    // A value of one character is both its first and its last.
    const bool edge = i == 0 || i + 1 == value.size();
    const bool edge_space = c == ' ' && edge;
    const bool leading_hash = c == '#' && i == 0;
    // Readers drop a tab, CR or LF at either end as white space around the value, so those go as hex pairs.
    const bool edge_blank = (c == '\t' || c == '\n' || c == '\r') && edge;
    if (c == '"' || c == '+' || c == ',' || c == ';' || c == '<' || c == '>' || c == '\\' || edge_space ||
        leading_hash) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == 0 || edge_blank) {
      static constexpr char kHex[] = "0123456789abcdef";
      // Two hex digits per byte: NUL becomes \00 and a tab at either end \09. A tab in the middle
      // is copied as it is.
      out.push_back('\\');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      // Bytes of multi-byte UTF-8 characters land here, so such text passes unchanged.
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Makes one dc component per label: "example.com" becomes "dc=example,dc=com". An empty domain
// gives "dc=".
std::string BaseDN(std::string_view domain) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    out += ",dc=";
    out += EscapeDNValue(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The loop body runs at least once, so out starts with a comma, which is cut off here.
  return out.substr(1);
}

}  // namespace quorvane::ds::ldap
