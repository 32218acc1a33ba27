#include <string>

#include "ovmera/internal/cmd/detail/version.h"
#include "ovmera/internal/cmd/version.h"
#include "ovmera/internal/fs/fs.h"
#include "platform/format.h"

#ifndef OVMERA_BUILD_VERSION
#define OVMERA_BUILD_VERSION ""
#endif
#ifndef OVMERA_BUILD_NUMBER
#define OVMERA_BUILD_NUMBER ""
#endif

namespace ovmera::cmd {

namespace {

// Set on the start-up path before any task starts, read only afterwards.
std::string version = "0.0.0";
std::string buildNumber = "dev";

}  // namespace

const std::string_view detail::kBuildVersion = OVMERA_BUILD_VERSION;
const std::string_view detail::kBuildNumber = OVMERA_BUILD_NUMBER;

void SetVersion(std::string_view build_version, std::string_view build_number) {
  if (!build_version.empty()) version = build_version;
  if (!build_number.empty() && build_number != "0") buildNumber = build_number;
}

std::string Version() {
  return version;
}

std::string BuildNumber() {
  return buildNumber;
}

std::string RuntimeVersion() {
#if defined(__clang__)
  std::string text =
      platform::Sprintf("clang %d.%d.%d", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  std::string text = platform::Sprintf("gcc %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  std::string text = "c++";
#endif
#if defined(_LIBCPP_VERSION)
  text += platform::Sprintf(", libc++ %d", _LIBCPP_VERSION);
#elif defined(_GLIBCXX_RELEASE)
  text += platform::Sprintf(", libstdc++ %d (%d)", _GLIBCXX_RELEASE, __GLIBCXX__);
#endif
  return text;
}

std::string ProgramName() {
  return fs::ExecutableName();
}

std::string Banner() {
  return platform::Sprintf("quenlor agent core (ovmera) version %s (build: %s, runtime: %s)", Version(),
                           BuildNumber(), RuntimeVersion());
}

}  // namespace ovmera::cmd
