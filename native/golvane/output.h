// The one printed result of a run and the exit code that the installer reads from it.
//
// Raw form (the installer's): "<status>;<body>". Default form (for people): "Success." or "Failed.", the
// status, and the body laid out when it is JSON. Both go to standard output in text mode.
#pragma once

#include <cstdint>

#include "golvane/registration_result.h"

// The exit code of a status read as unsigned: 0 below 300, 4 for 401 and 403, 7 for 409, 5 for 500 and 502 to
// 504, 3 for all others.
int ExitCodeForStatus(std::uint32_t status);

// Prints the result and returns ExitCodeForStatus of its status.
int PrintResult(const RegistrationResult& result, bool raw);
