// The single sign-on of a request: the NTLM handshake of the process's Windows account through the system's
// security provider (SSPI), in the headers of the HTTP exchange.
//
//   const std::string line = sign_on_authorization(curl, url, "POST", true);   // "Authorization: NTLM ..."
//   // then the request itself on the same handle (the same connection), with that line among its headers
//
// The first leg goes out on the handle as a request of the method without a body; the peer's 401 with its
// "WWW-Authenticate: NTLM <challenge>" gives the answer that the real request carries. The handle keeps the
// connection that the handshake authenticated; its options are reset afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace zarn {

// The provider's context for one handshake of the current account.
class SignOn {
 public:
  // AcquireCredentialsHandleW for the current logon, outbound, package NTLM.
  SignOn();
  ~SignOn();
  SignOn(const SignOn&) = delete;
  SignOn& operator=(const SignOn&) = delete;

  // The next token of the handshake, Base64: the negotiate message for an empty challenge, else the answer
  // to the peer's Base64 challenge. A provider failure throws ZarnErrorException kBadCredentials naming the
  // call and its status.
  std::string next(const std::string& challenge);

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

// The Base64 challenge of an "WWW-Authenticate: NTLM <challenge>" line among the header lines; empty when
// there is none.
std::string ntlm_challenge(const std::vector<std::string>& header_lines);

// The handshake's first leg on the handle, and the Authorization line that answers the challenge. A peer
// that sends no challenge is a kBadCredentials failure with its status; a failed transfer kConnectionError.
std::string sign_on_authorization(CURL* curl, const std::string& url, const std::string& method,
                                  bool verify_peer);

}  // namespace zarn
