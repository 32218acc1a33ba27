// The command line's way to the running agent core: its service information file, the named pipe probed
// first and the TCP address after it, and the current user's sign-in.
#pragma once

#include <cstdint>
#include <string_view>

#include "ovmera/client.h"
#include "platform/error.h"
#include "platform/http/client.h"

namespace ovmera::cmd {

// A client signed in over the pipe of the information file, or over its HTTP URL when the pipe fails.
platform::Result<Client> createClient();
// The named-pipe backend of ipcPath, probed with checkConnection; the other fields are not used.
platform::Result<Backend> NewLocalBackend(std::string_view location, std::string_view ipcPath,
                                          std::string_view httpUrl, std::string_view httpsUrl,
                                          std::int64_t pid);
// Any answer of GET http://localhost/ within 2 seconds passes.
platform::Result<void> checkConnection(platform::http::Client& client);

}  // namespace ovmera::cmd
