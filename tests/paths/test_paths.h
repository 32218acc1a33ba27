// The clone and this build's programs, as the tests reach them. The paths stand in one small unit that the
// build generates (test_paths.cpp in its tree), not in the tests' own units: those hold no path of the clone,
// so a clone at another path finds them in the compiler cache and compiles only that one unit again.
#pragma once

#include <string>

namespace test_paths {

// The clone's root, and a file of it named relative to the root ("tests/fixtures/pki.sh").
const std::string& SourceDir();
std::string Source(const std::string& relative);

// The programs of this build.
const std::string& OvmeraBinary();
const std::string& QuorvaneBinary();
const std::string& KeshlinBinary();
const std::string& TambrelBinary();
// The agent core's test unit program (services/ovmera/internal/units).
const std::string& TestunitBinary();

// The home folder into which the target system_home installs the four programs (tests/system).
const std::string& SystemHome();

}  // namespace test_paths
