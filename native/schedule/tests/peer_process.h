// The test peer as a child process: started beside the test program, scripted over its control pipe, with
// the journal of the messages it received. Tests that start one hold the CTest lock scheduler_endpoint.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace schedule_testing {

class PeerProcess {
 public:
  // journal: the folder for the messages (made when missing; emptied first).
  explicit PeerProcess(const std::wstring& journal);
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess();

  bool Running() const { return pipe_ != INVALID_HANDLE_VALUE; }
  // One control line; the peer's answer line.
  std::string Control(const std::string& line);
  std::uint32_t Count() { return static_cast<std::uint32_t>(std::stoul(Control("count"))); }
  // Message n of the journal (from 0).
  std::vector<unsigned char> Message(std::uint32_t n) const;
  std::vector<unsigned char> LastMessage() { return Message(Count() - 1); }

 private:
  std::wstring journal_;
  PROCESS_INFORMATION process_{};
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

// A fresh folder under the temporary folder.
std::wstring TemporaryFolder(const wchar_t* name);
std::string Hex(const std::vector<unsigned char>& bytes);
std::uint32_t WordAt(const std::vector<unsigned char>& bytes, std::size_t offset);

}  // namespace schedule_testing
