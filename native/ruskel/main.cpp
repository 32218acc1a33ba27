// ruskel.exe: the uninstaller; everything is in startup.h.
#include <windows.h>

#include "ruskel/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
  return Ruskel::RunProgram(instance, command_line);
}
