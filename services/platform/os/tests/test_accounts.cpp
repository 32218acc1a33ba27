#include "platform/os/tests/test_accounts.h"

#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace platform::os::testing {

namespace {

constexpr const char* kFolderVar = "DIRLINK_TEST_ACCOUNTS";
constexpr const char* kService = "dirlink-test-logon";
constexpr const char* kLockVar = "DIRLINK_TEST_ACCOUNTS_LOCK";

void Write(const std::string& path, std::string_view text) {
  std::ofstream out(path);
  out << text;
}

// The sanitizer runtime this program was linked with dynamically, or empty. It must come first in the initial
// library list, so it is preloaded ahead of the wrappers.
std::string SanitizerRuntime() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("libasan.so") == std::string_view::npos &&
            name.find("libclang_rt.asan") == std::string_view::npos)
          return 0;
        *static_cast<std::string*>(data) = name;
        return 1;
      },
      &found);
  return found;
}

// The lock of wrapped starts, taken; -1 when it cannot be had (the start goes on unguarded).
int TakeWrapperLock() {
  const int lock = open("/tmp/dirlink-pam-wrapper.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (lock < 0) return -1;
  if (flock(lock, LOCK_EX) != 0) {
    close(lock);
    return -1;
  }
  return lock;
}

void RemoveFolder() {
  if (const char* dir = std::getenv(kFolderVar)) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

}  // namespace

void RunWithTestAccounts(int argc, char** argv) {
  (void)argc;
  if (std::getenv(kFolderVar) != nullptr) {
    // The PAM wrapper has made its folder while the library loaded; the next program may look for one now.
    if (const char* fd = std::getenv(kLockVar)) {
      close(std::atoi(fd));
      unsetenv(kLockVar);
    }
    std::atexit(RemoveFolder);
    return;
  }
  char tmpl[] = "/tmp/dirlink-accounts-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  const std::string dir = tmpl;
  Write(dir + "/passwd",
        "root:x:0:0:root:/root:/bin/sh\n"
        "alice:x:2001:2001:Alice:/home/alice:/bin/sh\n"
        "bob:x:2002:2100:Bob:/home/bob:/bin/sh\n"
        "carol:x:2003:2003:Carol:/home/carol:/bin/sh\n");
  Write(dir + "/group",
        "root:x:0:\n"
        "alice:x:2001:\n"
        "carol:x:2003:\n"
        "sudo:x:2100:alice\n"
        "staff:x:2200:alice,bob\n");
  std::filesystem::create_directory(dir + "/pam.d");
  const std::string module = PAM_MATRIX_MODULE;
  // "other" is what PAM reads for services it has no file of.
  for (std::string name : {std::string(kService), std::string("other")})
    Write(dir + "/pam.d/" + name, "auth required " + module + "\naccount required " + module + "\n");
  Write(dir + "/passdb", std::string("root:rootpw:") + kService + "\nalice:alicepw:" + kService +
                             "\nbob:bobpw:" + kService + "\ncarol:carolpw:" + kService + "\n");

  setenv(kFolderVar, dir.c_str(), 1);
  // The PAM wrapper picks its folder as it loads, among a few dozen shared names under /tmp, by looking
  // before it creates: two programs starting together can take the same one, and the first to end removes it
  // under the other. The lock, held across the exec, makes them start one after the other.
  const int lock = TakeWrapperLock();
  if (lock >= 0 && fcntl(lock, F_SETFD, 0) == 0) setenv(kLockVar, std::to_string(lock).c_str(), 1);
  std::string preload = PAM_WRAPPER_LIBRARY " " NSS_WRAPPER_LIBRARY;
  if (const std::string runtime = SanitizerRuntime(); !runtime.empty()) preload = runtime + " " + preload;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  setenv("NSS_WRAPPER_PASSWD", (dir + "/passwd").c_str(), 1);
  setenv("NSS_WRAPPER_GROUP", (dir + "/group").c_str(), 1);
  setenv("PAM_WRAPPER", "1", 1);
  setenv("PAM_WRAPPER_SERVICE_DIR", (dir + "/pam.d").c_str(), 1);
  setenv("PAM_MATRIX_PASSWD", (dir + "/passdb").c_str(), 1);
  setenv("DIRLINK_PAM_SERVICE", kService, 1);
  setenv("DIRLINK_ADMIN_GROUP", "sudo", 1);
  execv("/proc/self/exe", argv);
  std::perror("execv");
  std::exit(2);
}

std::string TestAccountsFolder() {
  const char* dir = std::getenv(kFolderVar);
  return dir != nullptr ? dir : "";
}

std::string UnwrappedEnvPrefix() {
  return "env -u LD_PRELOAD ";
}

WrappedStartLock::WrappedStartLock() : fd_(TakeWrapperLock()) {}

WrappedStartLock::~WrappedStartLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace platform::os::testing
