// The logging tests' name for the test support's OnSecondThread (testing/on_second_thread.h).
#pragma once

#include "testing/on_second_thread.h"

namespace logging_testing {

using native_testing::OnSecondThread;

}  // namespace logging_testing
