// A CA bundle file's contents.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "ovmera/internal/comm/tls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The process id keeps fuzzers running side by side from overwriting each other's file.
  static const std::string path = "/tmp/comm-bundle-fuzz-" + std::to_string(::getpid()) + ".pem";
  // The temporary stream is closed at the end of this statement, so the loader reads complete
  // contents.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  (void)ovmera::comm::certBundleLoader(path, nullptr).LoadCAs();
  ::unlink(path.c_str());
  return 0;
}
