// A process that loaded logging.dll (dll_peer.exe, copied as app.exe into a folder of its own with its
// configuration files) driven through its control pipe by this process, as the log console drives it.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "logging/logging_api.h"
#include "logging/manager.h"
#include "temp_folder.h"
#include "testing/child_run.h"
#include "testing/folders.h"

namespace {

const std::string kFixtures = LOGGING_TEST_CONFIG;

// Runs the copied program as a child and owns its pipe ends and process handle. Finish may be
// called once, after which the output is used up; the destructor calls it if the test did not, so
// a test that stops at a failed assertion still ends the child.
class Peer {
 public:
  Peer(const logging_testing::TempFolder& folder, const std::string& init, const std::string& post, bool threads) {
    CopyFileA((native_testing::ProgramFolderA() + "\\native_logging_dll_peer.exe").c_str(), (folder / "app.exe").c_str(), FALSE);
    CopyFileA((native_testing::ProgramFolderA() + "\\logging.dll").c_str(), (folder / "logging.dll").c_str(), FALSE);
    CopyFileA((kFixtures + "/peer/app.config").c_str(), (folder / "app.config").c_str(), FALSE);
    CopyFileA((kFixtures + "/peer/other.config").c_str(), (folder / "other.config").c_str(), FALSE);
    // The commands reach the child through the environment it inherits, so they must be set before
    // it is started, and are removed afterwards to keep them from later children and from the
    // library used in this process.
    SetEnvironmentVariableA("LOGGING_INIT_CMD", init.c_str());
    SetEnvironmentVariableA("LOGGING_POST_INIT_CMD", post.c_str());
    native_testing::Child child =
        native_testing::StartChild("\"" + (folder / "app.exe") + "\"" + (threads ? " threads" : ""),
                                  folder.path.c_str());
    input_ = child.input;
    output_ = child.output;
    // If the start failed, pid stays 0, which is what each test asserts on before connecting.
    if (child.started) {
      process_ = child.process.hProcess;
      CloseHandle(child.process.hThread);
      pid = child.process.dwProcessId;
    }
    SetEnvironmentVariableA("LOGGING_INIT_CMD", nullptr);
    SetEnvironmentVariableA("LOGGING_POST_INIT_CMD", nullptr);
    // Up to the ready line.
    char c = 0;
    DWORD got = 0;
    // One byte at a time, so that nothing after the ready line is taken from the pipe: the
    // remainder belongs to Finish. Both loops also stop when the child closes its output, so a
    // child that dies early leaves a short text.
    while (started.find("ready") == std::string::npos && ReadFile(output_, &c, 1, &got, nullptr) && got == 1)
      started += c;
    while (c != '\n' && ReadFile(output_, &c, 1, &got, nullptr) && got == 1) started += c;
  }
  // Ends its input and waits for it: what it printed after the ready line, and its exit status.
  std::string Finish(DWORD& status) {
    // End of input is the child's signal to finish. It has to come before the reading below, which
    // lasts until the child's output closes.
    CloseHandle(input_);
    input_ = nullptr;
    std::string rest;
    char block[512];
    DWORD got = 0;
    while (ReadFile(output_, block, sizeof block, &got, nullptr) && got > 0) rest.append(block, got);
    // The output is drained before this wait, because a child blocked on a full pipe could not
    // exit. If the 30 seconds run out, the status is STILL_ACTIVE (259), and a test expecting 0
    // fails.
    WaitForSingleObject(process_, 30000);
    GetExitCodeProcess(process_, &status);
    return rest;
  }
  ~Peer() {
    if (input_ != nullptr) {
      DWORD status = 0;
      Finish(status);
    }
    CloseHandle(output_);
    if (process_ != nullptr) CloseHandle(process_);
  }

  DWORD pid = 0;
  std::string started;

 private:
  // Null once Finish has run, which is how the destructor knows not to run it again.
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  HANDLE process_ = nullptr;
};

// Retries because the server may not have made its pipe yet, or may be serving another client.
// With no pipe at all, 100 attempts of 100 ms give up after about ten seconds. The caller closes
// the handle.
HANDLE Connect(DWORD pid) {
  const std::string name = "\\\\.\\pipe\\logging-control-" + std::to_string(pid);
  for (int attempt = 0; attempt < 100; ++attempt) {
    HANDLE pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    if (GetLastError() == ERROR_PIPE_BUSY) {
      // The result is not needed: another client may take the freed pipe first, so only the next
      // CreateFileA decides.
      WaitNamedPipeA(name.c_str(), 10000);
    } else {
      Sleep(100);
    }
  }
  return INVALID_HANDLE_VALUE;
}

bool WriteBytes(HANDLE pipe, const void* data, DWORD count) {
  DWORD written = 0;
  return WriteFile(pipe, data, count, &written, nullptr) && written == count;
}

// A read may return fewer bytes than asked for, so it goes on until the count is reached. On
// false, part of the buffer may already be filled.
bool ReadBytes(HANDLE pipe, void* data, DWORD count) {
  auto* bytes = static_cast<char*>(data);
  while (count > 0) {
    DWORD got = 0;
    if (!ReadFile(pipe, bytes, count, &got, nullptr) || got == 0) return false;
    bytes += got;
    count -= got;
  }
  return true;
}

// A frame is an 8-byte tag, a 4-byte length and the text with its zero byte, which the length
// counts: "level main" has 10 characters, so its length is 11 and the frame 23 bytes. Write
// failures are not reported here; a closed connection shows when the reply is read.
void SendFrame(HANDLE pipe, const std::string& text) {
  const std::uint32_t length = static_cast<std::uint32_t>(text.size() + 1);
  WriteBytes(pipe, "Mulvetsg", 8);
  WriteBytes(pipe, &length, 4);
  WriteBytes(pipe, text.c_str(), length);
}

// The reply to one request, as the log console reads it; "<closed>" when the server closed the connection.
std::string Ask(HANDLE pipe, const std::string& text) {
  SendFrame(pipe, text);
  char tag[8];
  std::uint32_t length = 0;
  if (!ReadBytes(pipe, tag, 8) || !ReadBytes(pipe, &length, 4)) return "<closed>";
  // The length is checked before it sizes the buffer, and must be at least 1 since the zero byte
  // is counted.
  if (std::memcmp(tag, "Mulvetsg", 8) != 0 || length == 0 || length > 4096) return "<bad frame>";
  std::string reply(length, '\0');
  if (!ReadBytes(pipe, reply.data(), length)) return "<closed>";
  if (reply.back() != '\0') return "<no zero>";
  reply.pop_back();
  return reply;
}

// Waits until the server either closes or sends something; a single reply byte makes it false.
bool ServerClosed(HANDLE pipe) {
  char byte = 0;
  DWORD got = 0;
  return !ReadFile(pipe, &byte, 1, &got, nullptr) || got == 0;
}

TEST(ControlPipe, ConfiguresAndDrivesARunningProcess) {
  logging_testing::TempFolder folder;
  // The first command sends the library's own trace to trace.log, which is read at the end of the
  // test. The post commands are two, separated by ";;".
  Peer peer(folder, "tune logging-trace file file=trace.log", "level main debug;;tune x null", false);
  ASSERT_NE(peer.pid, 0u);
  EXPECT_NE(peer.started.find("cookie 1 tune 0 link 0"), std::string::npos) << peer.started;
  EXPECT_NE(peer.started.find("to the default channel via cout"), std::string::npos) << peer.started;

  HANDLE pipe = Connect(peer.pid);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // app.config made main a file channel at level 3; the post commands set it to debug and made x.
  EXPECT_EQ(Ask(pipe, "level main"), "DEBUG_TRACE");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(Ask(pipe, "config x").rfind("name=x,type=null,", 0), 0u);
  EXPECT_NE(Ask(pipe, "config other").find("Error: unable to retrieve channel config"), std::string::npos);
  const std::string list = Ask(pipe, "list");
  EXPECT_NE(list.find("name=main,type=file,enabled=1,level=DEBUG_TRACE,default=0"), std::string::npos) << list;
  EXPECT_NE(list.find("name=cout,type=console"), std::string::npos) << list;
  EXPECT_EQ(Ask(pipe, "tune probe file file=" + (folder / "probe.log")), "ok");
  EXPECT_EQ(Ask(pipe, "bogus"), "Error: unsupported command");
  EXPECT_EQ(Ask(pipe, "delete x"), "ok");
  CloseHandle(pipe);

  // The files are read only after the child has exited, when it can write no more to them.
  DWORD status = 0;
  const std::string rest = peer.Finish(status);
  EXPECT_EQ(status, 0u);
  EXPECT_NE(rest.find("deinitialize 1 0"), std::string::npos) << rest;
  EXPECT_TRUE(logging_testing::Exists(folder / "probe.log"));
  const std::string trace = logging_testing::ReadAll(folder / "trace.log");
  EXPECT_NE(trace.find("Skip " + folder.path + "\\other.config"), std::string::npos) << trace;
  const std::string processing = "Processing " + folder.path + "\\app.config";
  const std::size_t first = trace.find(processing);
  EXPECT_NE(first, std::string::npos) << trace;
  // The search resumes one character past the first match, so a second occurrence anywhere later
  // fails the test.
  EXPECT_EQ(trace.find(processing, first + 1), std::string::npos) << "the step ran twice";
  const std::string main_log = logging_testing::ReadAll(folder / "main.log");
  // The step ran before the first record was routed: it reached main at the level the commands set.
  EXPECT_NE(main_log.find("first record 1"), std::string::npos) << main_log;
}

TEST(ControlPipe, ProbesBadFramesAndSilentClientsEndOnlyTheirOwnConnection) {
  logging_testing::TempFolder folder;
  Peer peer(folder, "", "", false);
  ASSERT_NE(peer.pid, 0u);

  HANDLE probe = Connect(peer.pid);
  ASSERT_NE(probe, INVALID_HANDLE_VALUE);
  WriteBytes(probe, "Nop--Nop", 8);
  EXPECT_TRUE(ServerClosed(probe));
  CloseHandle(probe);

  HANDLE wrong = Connect(peer.pid);
  ASSERT_NE(wrong, INVALID_HANDLE_VALUE);
  // Sixteen bytes: a tag wrong only in its last letter, the length 5 in little-endian order, and
  // "list" without its zero byte.
  WriteBytes(wrong, "Mulvetsx\x05\0\0\0list", 16);
  EXPECT_TRUE(ServerClosed(wrong));
  CloseHandle(wrong);

  HANDLE large = Connect(peer.pid);
  ASSERT_NE(large, INVALID_HANDLE_VALUE);
  // One more than 65536. Only the header is sent, so the close comes without any of the announced
  // text.
  const std::uint32_t too_long = 65537;
  WriteBytes(large, "Mulvetsg", 8);
  WriteBytes(large, &too_long, 4);
  EXPECT_TRUE(ServerClosed(large));
  CloseHandle(large);

  HANDLE good = Connect(peer.pid);
  ASSERT_NE(good, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Ask(good, "default"), "name=debugger");
  // The channel belongs to the process, not the connection: y is looked up again below by a later
  // client.
  EXPECT_EQ(Ask(good, "tune y null"), "ok");
  CloseHandle(good);

  // A client that sends nothing is dropped after the frame time-out, and the next one is served.
  HANDLE silent = Connect(peer.pid);
  ASSERT_NE(silent, INVALID_HANDLE_VALUE);
  const auto start = std::chrono::steady_clock::now();
  // While the silent client holds the pipe, this call sits in Connect's busy branch. The time it
  // takes is therefore the time the server gave the silent client.
  HANDLE next = Connect(peer.pid);
  ASSERT_NE(next, INVALID_HANDLE_VALUE);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_TRUE(ServerClosed(silent));
  EXPECT_EQ(Ask(next, "config y").rfind("name=y,type=null", 0), 0u);
  CloseHandle(silent);
  CloseHandle(next);
}

TEST(ControlPipe, CommandsWhileEightThreadsLog) {
  logging_testing::TempFolder folder;
  Peer peer(folder, "", "", true);
  ASSERT_NE(peer.pid, 0u);
  HANDLE pipe = Connect(peer.pid);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // The last command of a round puts main back on main.log, so that is the file in use when the
  // rounds end and the one searched below.
  const char* const kCommands[] = {"level main debug", "flags main tid pid", "disable main", "enable main",
                                   "tune main file file=main2.log", "tune main file file=main.log"};
  for (int round = 0; round < 10; ++round) {
    for (const char* command : kCommands) EXPECT_EQ(Ask(pipe, command), "ok") << command;
    const std::string stat = Ask(pipe, "stat");
    EXPECT_NE(stat.find("name=main,count="), std::string::npos) << stat;
  }
  CloseHandle(pipe);
  DWORD status = 0;
  const std::string rest = peer.Finish(status);
  EXPECT_EQ(status, 0u);
  EXPECT_NE(rest.find("deinitialize 1 0"), std::string::npos) << rest;
  EXPECT_NE(logging_testing::ReadAll(folder / "main.log").find("thread 7 record"), std::string::npos);
}

// The client classes in this process: one use of the library while any instance lives, and the pipe with it.
TEST(ControlPipe, LivesWhileTheProcessUsesTheLibrary) {
  const std::string name = "\\\\.\\pipe\\logging-control-" + std::to_string(GetCurrentProcessId());
  {
    // Two overlapping uses: they are released in reverse order at the end of the block, after the
    // client handle is closed, and the pipe must be gone once both are.
    Logging::Initialize first(nullptr, nullptr);
    Logging::Initialize second(nullptr, nullptr);
    // This process is server and client at once, so the name carries its own id.
    HANDLE pipe = Connect(GetCurrentProcessId());
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Ask(pipe, "tune own null"), "ok");

    // Its DACL admits SYSTEM and Administrators, and nobody else by default.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    // Reading the DACL needs READ_CONTROL, which the GENERIC_READ asked for in Connect includes.
    // The dacl pointer points into the descriptor, so freeing the descriptor frees both.
    ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::wstring sddl = text;
    LocalFree(text);
    LocalFree(descriptor);
    // In this notation "D:P" is a DACL protected from inherited entries, SY is SYSTEM, BA the
    // built-in Administrators and WD everyone.
    EXPECT_EQ(sddl.rfind(L"D:P", 0), 0u) << std::string(sddl.begin(), sddl.end());
    EXPECT_NE(sddl.find(L";;;SY)"), std::wstring::npos);
    EXPECT_NE(sddl.find(L";;;BA)"), std::wstring::npos);
    EXPECT_EQ(sddl.find(L";;;WD)"), std::wstring::npos);
    CloseHandle(pipe);
  }
  // With no pipe of that name left, the wait fails at once instead of using its 100 ms.
  EXPECT_FALSE(WaitNamedPipeA(name.c_str(), 100));
  // 0x1234 did not come from an initialization, so it must be refused.
  EXPECT_FALSE(Logging_Deinitialize(0x1234));
  // The channel made over the pipe lives in the process-wide manager and outlasts both instances;
  // it is removed so that later tests in this process do not find it.
  Logging::LoggingManager::Instance().RemoveChannel("own");
}

}  // namespace
