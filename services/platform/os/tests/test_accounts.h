// Test accounts kept out of the machine's own databases: the test program runs again with the cwrap
// wrappers preloaded (nss_wrapper for the user and group databases, pam_wrapper with pam_matrix for logons)
// over files written to a temporary folder, which is removed when the program ends.
//
//   user   uid   primary group   member of (listed)   password
//   root   0     root            -                    rootpw
//   alice  2001  alice           sudo, staff          alicepw
//   bob    2002  sudo            staff                bobpw
//   carol  2003  carol           -                    carolpw
//
// The admin group is "sudo" (gid 2100); "staff" is 2200.
//
//   int main(int argc, char** argv) {
//     platform::os::testing::RunWithTestAccounts(argc, argv);
//     ::testing::InitGoogleTest(&argc, argv);
//     return RUN_ALL_TESTS();
//   }
#pragma once

#include <string>

namespace platform::os::testing {

// Returns at once when the wrappers are in place; otherwise writes the files and executes the program again
// (never returning).
void RunWithTestAccounts(int argc, char** argv);

// The temporary folder of the files (for an NTLM user file of the test's own).
std::string TestAccountsFolder();

// The environment without the preloaded wrappers, for outside programs the tests start (curl).
std::string UnwrappedEnvPrefix();

// Held while a child that needs the wrappers (an agent core that logs the accounts on) starts, until it is
// ready: the lock the re-execution above holds, so that no two wrapped programs pick their PAM folder
// together. Every other child is started without the wrappers.
class WrappedStartLock {
 public:
  WrappedStartLock();
  ~WrappedStartLock();
  WrappedStartLock(const WrappedStartLock&) = delete;
  WrappedStartLock& operator=(const WrappedStartLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace platform::os::testing
