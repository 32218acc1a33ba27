// What the service-setup tests share: test services made from schedule_test_service.exe, copies of that
// program at paths with blanks, outside readers (sc.exe, reg.exe) and the seams put back after each test.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace setup_testing {

// The folder of the test program, ending in a backslash.
std::wstring TestFolder();
// A copy of schedule_test_service.exe at path (its folder made); the path.
std::wstring CopyTestProgram(const std::wstring& path);

// Creates (or takes over, stopped) a demand-start service of the program command line; false on failure.
bool CreateTestService(const std::wstring& name, const std::wstring& command_line,
                       const wchar_t* dependencies = nullptr);
// Stops it when running, deletes it and waits until the manager has let it go.
void DeleteTestService(const std::wstring& name);
DWORD ServiceState(const std::wstring& name);  // 0 when it cannot be queried
// Waits up to 10 s for the state; the state reached.
DWORD WaitForState(const std::wstring& name, DWORD state);

// Output of a program run to its end (stdout and stderr), and its exit code.
std::string RunOutput(const std::wstring& command_line, DWORD* exit_code = nullptr);

// Reads of other processes' memory (which this system refuses) answered from the image path the system
// reports for the process, laid out as the process's PEB and parameters would hold it.
void ReadImagesThroughTheSystem();

// A copy of the process-wide seams, written back when the scope ends.
class SeamsRestored {
 public:
  SeamsRestored();
  ~SeamsRestored();
  SeamsRestored(const SeamsRestored&) = delete;
  SeamsRestored& operator=(const SeamsRestored&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace setup_testing
