// A probe on brovin's module entry: its static object writes the marker file named by BROVIN_PROBE_MARKER when
// it is destroyed, which the runtime does only when the DLL is unloaded while the process goes on.
#include <windows.h>

#include <cstdio>

namespace {

struct Marker {
  char path[MAX_PATH] = {};
  Marker() { GetEnvironmentVariableA("BROVIN_PROBE_MARKER", path, MAX_PATH); }
  ~Marker() {
    if (path[0] == 0) return;
    if (FILE* file = std::fopen(path, "w")) {
      std::fputs("destroyed", file);
      std::fclose(file);
    }
  }
} g_marker;

}  // namespace

extern "C" const char* WINAPI ProbeMarkerPath() { return g_marker.path; }
