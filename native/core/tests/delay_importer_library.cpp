// A library that imports the test library with a delayed binding, as the product's libraries import theirs:
// the copy beside this library is the one that loads.
#include "winex/delay_load.h"

namespace {

Windows::DelayLoad::Library g_beside("dirlink_delay_beside.dll");
WINDOWS_DELAY_IMPORT(g_beside, "DelayTestAnswer", int, __cdecl, BesideAnswer, (), ())

}  // namespace

extern "C" int DelayImporterAnswer() {
  return BesideAnswer();
}

extern "C" HMODULE DelayImporterBound() {
  return g_beside.module();
}
