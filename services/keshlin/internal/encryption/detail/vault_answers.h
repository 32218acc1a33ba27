// How the Vault client reads the server's answers: the classification of an exchange by its status, content
// type and body, and the members of the login and transit records.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keshlin/internal/encryption/vault.h"
#include "platform/error.h"

namespace keshlin::encryption::detail {

enum class Mode { kOrdinary, kHealth };

struct Classified {
  VaultResponse response;
  std::string spanError;  // the span's error text when it is not the details
};

// An answer whose body was read whole; contentTypes are the values of its "Content-Type" header.
Classified ClassifyAnswer(int code, const std::vector<std::string>& contentTypes, std::string_view body,
                          std::string_view path, Mode mode);

// The login record's token and how long it may be used (the lease less two hours); failures are responses
// of status 4 keeping the answer's body.
platform::Result<std::pair<std::string, std::chrono::seconds>> ReadLogin(const VaultResponse& answer,
                                                                         std::string_view path);

// The text member of the answer's "data" object; empty when it is absent.
platform::Result<std::string> ReadDataMember(const VaultResponse& answer, std::string_view path,
                                             const char* name);

// A response of status 4 with that details text and from's body.
platform::Error UnmarshalFailed(const VaultResponse& from, std::string details);

}  // namespace keshlin::encryption::detail
