// mulvet: inspects and tunes the logging of a running process through its control pipe.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "mulvet/include/mulvet/binding.h"
#include "mulvet/include/mulvet/console.h"

namespace {

void IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {}

// Runs before the binding below: critical errors fail without a dialog, bad CRT parameters return errors.
struct StartUp {
  StartUp() {
    SetErrorMode(SEM_FAILCRITICALERRORS);
    if (_get_invalid_parameter_handler() == nullptr) _set_invalid_parameter_handler(&IgnoreInvalidParameter);
  }
};

void ReportFailure(const char* what) noexcept {
  try {
    Mulvet::Print("\33[1;31mError: %s\n", what);
  } catch (...) {
    std::fprintf(stderr, "Error: %s\n", what);
  }
}

StartUp g_start_up;
Mulvet::LoggingBinding g_binding;

}  // namespace

int main(int argc, char** argv) {
  if (!g_binding.bound()) return 1;
  // Whatever a target's reply makes fail ends the console with an error line, never an abort.
  try {
    return Mulvet::RunConsole(argc, argv);
  } catch (const std::exception& e) {
    ReportFailure(e.what());
  } catch (...) {
    ReportFailure("unexpected failure");
  }
  return 1;
}
