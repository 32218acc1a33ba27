// Named pipes between this program and pipe_peer.exe, a process of its own: the listener's greeting check,
// busy instance, recreation and stop roads; write splitting through a failing write call; an event and a
// socket moved to the peer and used there; the assertions of the transfers and the mask helper.
#include "network/pipe.h"

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/assert.h"
#include "network/addr_supp.h"
#include "network/auth_handlers.h"
#include "test_tokens.h"
#include "testing/override.h"

namespace {

// Assertions the tests fail on purpose go to the trace hook.
const bool quiet_assertions = [] {
  if (std::getenv("QUENLOR_SAFE_ASSERT") == nullptr) _putenv("QUENLOR_SAFE_ASSERT=event");
  return true;
}();

std::string UniqueName(const char* what) {
  static int counter = 0;
  return "dirlink-pipe-test-" + std::to_string(GetCurrentProcessId()) + "-" + what + "-" + std::to_string(++counter);
}

// pipe_peer.exe beside this program.
HANDLE StartPeer(const std::string& arguments) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path);
  folder.resize(folder.rfind('\\') + 1);
  std::string command = "\"" + folder + "network_pipe_peer.exe\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

DWORD FinishPeer(HANDLE process) {
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(process, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

// Records what the listener hands over; keeps the pipes it is told to keep (their slot stays taken).
class Recorder final : public Network::PipeHandler {
 public:
  void OnConnection(std::unique_ptr<Network::Pipe> pipe) override {
    char buffer[16] = {};
    const std::uint32_t got = read_first ? pipe->Read(buffer, sizeof buffer) : 0;
    std::lock_guard<std::mutex> guard(lock);
    data.emplace_back(buffer, got);
    peers.push_back(pipe->GetPeerProcessId());
    if (keep) kept.push_back(std::move(pipe));
    ReleaseSemaphore(connected, 1, nullptr);
  }
  void OnError(const Common::Error& error) override {
    std::lock_guard<std::mutex> guard(lock);
    errors.push_back(Common::Error::GetCode(error));
  }
  ~Recorder() override { CloseHandle(connected); }

  std::mutex lock;
  std::vector<std::string> data;
  std::vector<DWORD> peers;
  std::vector<std::uint32_t> errors;
  std::vector<std::unique_ptr<Network::Pipe>> kept;
  bool keep = false;
  bool read_first = true;
  HANDLE connected = CreateSemaphoreW(nullptr, 0, 100, nullptr);  // one count per connection
};

TEST(PipeNames, PrefixOnlyWhenMissingExactly) {
  const struct {
    const char* given;
    const char* full;
  } cases[] = {{"x", "\\\\.\\pipe\\x"},
               {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
               {"\\\\.\\PIPE\\x", "\\\\.\\pipe\\\\\\.\\PIPE\\x"},
               {"", "\\\\.\\pipe\\"},
               {"\\\\.\\pipe", "\\\\.\\pipe\\\\\\.\\pipe"}};
  for (const auto& c : cases) EXPECT_EQ(Network::GetFullPipeName(c.given), c.full) << c.given;
}

// The system's instance creation, refusing a first instance of a name that exists as Windows does (Wine
// creates it).
struct Instances {
  static inline std::vector<std::pair<std::string, DWORD>> made;
  static HANDLE WINAPI Create(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD count, DWORD out, DWORD in,
                              DWORD timeout, LPSECURITY_ATTRIBUTES security) {
    for (const auto& [known, mode] : made) {
      if (known == name && (open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
    }
    made.emplace_back(name, open_mode);
    return CreateNamedPipeA(name, open_mode, pipe_mode, count, out, in, timeout, security);
  }
};

TEST(PipeListener, ASecondListenerOnTheNameFails) {
  Instances::made.clear();
  Recorder handler;
  handler.read_first = false;
  const std::string name = UniqueName("second");
  {
    native_testing::Override pipe_api(Network::detail::g_pipe_calls);
    Network::detail::g_pipe_calls.create_named_pipe = &Instances::Create;
    auto first = Network::CreatePipeListener(name, handler, false, 2);
    try {
      auto second = Network::CreatePipeListener(name, handler);
      ADD_FAILURE() << "a second first instance was created";
    } catch (const Common::Error& error) {
      EXPECT_EQ(Common::Error::GetCode(error), Network::kNetworkErrorCode);
      EXPECT_NE(Common::FormatErrorChain(error).find(L"0x80070005"), std::wstring::npos)
          << Common::FormatErrorChain(error);
    }
    // Serving several clients at once, each connection gets the instance and a new one listens.
    first->Start();
    auto client = Network::ConnectPipe(name, 10000);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(WaitForSingleObject(handler.connected, 10000), WAIT_OBJECT_0);
    first->Stop();
  }
  ASSERT_EQ(Instances::made.size(), 2u);
  EXPECT_EQ(Instances::made[0].second, 0xC0080003u);
  EXPECT_EQ(Instances::made[1].second, 0xC0000003u);
}

TEST(PipeListener, GreetingsDecideWhoIsHandedOver) {
  Recorder handler;
  const std::string name = UniqueName("greet");
  auto listener = Network::CreatePipeListener(name, handler);
  listener->Start();
  // 3: dropped; 2: handed over with its data; nothing and closed: handed over, its first read empty.
  for (const char* peer : {"greet 3 ", "greet 2 ", "silent "}) {
    EXPECT_EQ(FinishPeer(StartPeer(peer + name)), 0u) << peer;
  }
  ASSERT_EQ(WaitForSingleObject(handler.connected, 10000), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(handler.connected, 10000), WAIT_OBJECT_0);
  listener->Stop();
  EXPECT_EQ(handler.data, (std::vector<std::string>{"hello", ""}));
  EXPECT_TRUE(handler.errors.empty());
}

TEST(PipeListener, OneInstanceKeepsASecondClientBusy) {
  Recorder handler;
  handler.keep = true;
  handler.read_first = false;
  const std::string name = UniqueName("busy");
  auto listener = Network::CreatePipeListener(name, handler);
  listener->Start();
  HANDLE holder = StartPeer("hold " + name);
  ASSERT_EQ(WaitForSingleObject(handler.connected, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(Network::ConnectPipe(name, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  {
    std::lock_guard<std::mutex> guard(handler.lock);
    EXPECT_EQ(handler.peers[0], GetProcessId(holder));
    handler.kept.clear();  // disconnects the holder and frees the slot
  }
  EXPECT_EQ(FinishPeer(holder), 0u);
  auto second = Network::ConnectPipe(name, 10000);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(WaitForSingleObject(handler.connected, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(second->GetPeerProcessId(), GetCurrentProcessId());
  listener->Stop();
}

TEST(PipeListener, ASilentClientIsLetGoAndTheNextOneServed) {
  Recorder handler;
  const std::string name = UniqueName("mute");
  auto listener = Network::CreatePipeListener(name, handler);
  listener->Start();
  HANDLE silent = StartPeer("mute " + name);
  // The silent client holds the one instance until its greeting's time is up; the greeting client waits
  // for it (busy) and is served after it.
  for (int i = 0; i < 200 && WaitNamedPipeA(Network::GetFullPipeName(name).c_str(), 0); ++i) Sleep(10);
  EXPECT_EQ(FinishPeer(StartPeer("greet 2 " + name)), 0u);
  ASSERT_EQ(WaitForSingleObject(handler.connected, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(FinishPeer(silent), 0u);
  listener->Stop();
  EXPECT_EQ(handler.data, std::vector<std::string>{"hello"});
  EXPECT_TRUE(handler.errors.empty());
}

TEST(PipeListener, AClientGoneBeforeTheConnectGetsAFreshInstance) {
  Recorder handler;
  const std::string name = UniqueName("gone");
  auto listener = Network::CreatePipeListener(name, handler);
  // The peer opens the waiting instance and leaves before the listener's first connect.
  EXPECT_EQ(FinishPeer(StartPeer("silent " + name)), 0u);
  listener->Start();
  EXPECT_EQ(FinishPeer(StartPeer("greet 2 " + name)), 0u);
  ASSERT_EQ(WaitForSingleObject(handler.connected, 10000), WAIT_OBJECT_0);
  listener->Stop();
  EXPECT_EQ(handler.data, std::vector<std::string>{"hello"});
  EXPECT_TRUE(handler.errors.empty());
}

TEST(PipeListener, StopEndsTheWaitAndASilentClientWithoutErrors) {
  Recorder handler;
  const std::string name = UniqueName("stop");
  {
    auto listener = Network::CreatePipeListener(name, handler);
    listener->Start();
    listener->Stop();  // waiting for a client
    listener->Start();
    HANDLE silent = StartPeer("mute " + name);
    // Connected and waiting for its greeting: the stop does not wait for it.
    for (int i = 0; i < 200 && WaitNamedPipeA(Network::GetFullPipeName(name).c_str(), 0); ++i) Sleep(10);
    Sleep(100);
    listener->Stop();
    listener.reset();
    EXPECT_EQ(FinishPeer(silent), 0u);
  }
  EXPECT_TRUE(handler.data.empty());
  EXPECT_TRUE(handler.errors.empty());
}

// The SID texts of an object's access list, in order.
std::vector<std::wstring> AclSids(HANDLE object) {
  std::vector<std::wstring> sids;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return {L"<unreadable>"};
  }
  for (WORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(acl, i, &ace);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(&allowed->SidStart, &text);
    sids.push_back(std::wstring(text) + L"=" + std::to_wstring(allowed->Mask));
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sids;
}

std::wstring OwnUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buffer[256];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

// The anonymous impersonation of mode 1 (a stub under Wine): this process's own token, or a refusal.
struct Anonymous {
  static inline int calls = 0;
  static inline bool refuse = false;
  static BOOL WINAPI Impersonate(HANDLE thread) {
    ++calls;
    if (refuse) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return network_test::ImpersonateSelf(thread);
  }
};

bool Impersonating() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return false;
  CloseHandle(token);
  return true;
}

TEST(PipeListener, SecurityModesGrantTheSystemAdministratorsAndTheCreator) {
  native_testing::Override pipe_api(Network::detail::g_pipe_calls);
  Network::detail::g_pipe_calls.impersonate_anonymous = &Anonymous::Impersonate;
  Anonymous::calls = 0;
  Anonymous::refuse = false;
  const std::wstring rw = std::to_wstring(GENERIC_READ | GENERIC_WRITE);
  const std::wstring user = OwnUserSid();
  for (const int mode : {0, 1}) {
    Recorder handler;
    handler.keep = true;
    handler.read_first = false;
    const std::string name = UniqueName("security");
    std::unique_ptr<Network::PipeListener> listener;
    try {
      listener = Network::CreatePipeListener(name, handler, true, mode);
    } catch (const Common::Error& error) {
      const std::wstring text = Common::FormatErrorChain(error);
      ADD_FAILURE() << mode << ": " << std::string(text.begin(), text.end());
      continue;
    }
    listener->Start();
    auto client = Network::ConnectPipe(name, 10000);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(WaitForSingleObject(handler.connected, 10000), WAIT_OBJECT_0);
    std::vector<std::uint8_t> kinds;
    std::unique_ptr<Network::SocketDescriptor> descriptor;
    handler.kept.at(0)->Detach(kinds, descriptor);
    std::vector<std::wstring> expected = {L"S-1-5-18=" + rw, L"S-1-5-32-544=" + rw, user + L"=" + rw};
    if (mode == 1) expected.push_back(L"S-1-5-7=" + rw);
    std::vector<std::wstring> sids = AclSids(descriptor->GetHandle());
    std::sort(sids.begin(), sids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sids, expected) << mode;
    descriptor.reset();
    handler.kept.clear();
    client.reset();
    listener->Stop();
  }
  // Mode 1 impersonated once, for the first instance only (a connection of mode 1 makes none), and reverted.
  EXPECT_EQ(Anonymous::calls, 1);
  EXPECT_FALSE(Impersonating());
  Anonymous::refuse = true;
  Recorder handler;
  try {
    Network::CreatePipeListener(UniqueName("refused"), handler, true, 1);
    ADD_FAILURE() << "created without the anonymous token";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), Network::kNetworkErrorCode);
  }
  EXPECT_FALSE(Impersonating());
}

// Writes over a pipe of this process, the server end read by a thread.
struct LocalPair {
  LocalPair() {
    name = UniqueName("pair");
    listener = Network::CreatePipeListener(name, handler);
    handler.keep = true;
    handler.read_first = false;
    listener->Start();
    client = Network::ConnectPipe(name, 10000);
    WaitForSingleObject(handler.connected, 10000);
    server = std::move(handler.kept.at(0));
  }
  ~LocalPair() {
    client.reset();
    server.reset();
    listener->Stop();
  }
  std::string name;
  Recorder handler;
  std::unique_ptr<Network::PipeListener> listener;
  std::unique_ptr<Network::Pipe> client;
  std::unique_ptr<Network::Pipe> server;
};

struct FailingWrites {
  static inline std::vector<DWORD> sizes;
  static inline DWORD fail_above = 0;
  static BOOL WINAPI Write(HANDLE file, LPCVOID data, DWORD size, LPDWORD put, LPOVERLAPPED overlapped) {
    sizes.push_back(size);
    if (size > fail_above) {
      SetLastError(ERROR_NO_SYSTEM_RESOURCES);
      return FALSE;
    }
    return WriteFile(file, data, size, put, overlapped);
  }
};

TEST(PipeWrite, LackOfResourcesSplitsDownTo512Bytes) {
  LocalPair pair;
  {
    native_testing::Override pipe_api(Network::detail::g_pipe_calls);
    Network::detail::g_pipe_calls.write_file = &FailingWrites::Write;
    std::string sent(4096, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread reader([&] {
      char buffer[1024];
      while (received.size() < sent.size()) {
        const std::uint32_t got = pair.server->Read(buffer, sizeof buffer);
        if (got == 0) break;
        received.append(buffer, got);
      }
    });
    FailingWrites::sizes.clear();
    FailingWrites::fail_above = 512;
    EXPECT_TRUE(pair.client->Write(sent.data(), 4096));
    reader.join();
    EXPECT_EQ(received, sent);
    const std::vector<DWORD> half = {2048, 1024, 512, 512, 1024, 512, 512};
    std::vector<DWORD> expected = {4096};
    expected.insert(expected.end(), half.begin(), half.end());
    expected.insert(expected.end(), half.begin(), half.end());
    EXPECT_EQ(FailingWrites::sizes, expected);

    // Below 1024 bytes a write that lacks resources fails at once; a failing half fails the whole.
    FailingWrites::fail_above = 0;
    FailingWrites::sizes.clear();
    EXPECT_FALSE(pair.client->Write(sent.data(), 1000));
    EXPECT_EQ(FailingWrites::sizes, std::vector<DWORD>{1000});
    FailingWrites::sizes.clear();
    EXPECT_FALSE(pair.client->Write(sent.data(), 2048));
    EXPECT_EQ(FailingWrites::sizes, (std::vector<DWORD>{2048, 1024, 512}));
  }

  EXPECT_TRUE(pair.client->Write(nullptr, 0));
  EXPECT_FALSE(pair.client->Write(nullptr, 4));
  EXPECT_EQ(pair.server->Read(nullptr, 4), 0u);
  pair.client->Close();
  EXPECT_FALSE(pair.client->Write("x", 1));
}

TEST(PipeRead, InterruptCancelsAWaitingRead) {
  LocalPair pair;
  std::thread interrupter([&] {
    Sleep(50);
    pair.server->Interrupt();
  });
  char buffer[8];
  EXPECT_EQ(pair.server->Read(buffer, sizeof buffer), 0u);
  interrupter.join();
  ASSERT_TRUE(pair.client->Write("abc", 3));
  EXPECT_EQ(pair.server->Read(buffer, sizeof buffer), 3u);
}

std::vector<std::string> g_traced;
void Trace(void*, int, std::uint32_t, std::uint32_t, const Common::WideChar* text) {
  g_traced.emplace_back(text, text + std::wcslen(text));
}
// Level 1 lines pass below the handlers' threshold: the sink gets them.
struct TraceLines final : Common::TraceSink {
  TraceLines() { Common::SetTraceSink(this); }
  ~TraceLines() override { Common::SetTraceSink(nullptr); }
  void Message(void* context, int level, std::uint32_t first, std::uint32_t second,
               const Common::WideChar* text) override {
    if (level == 1 && first == 3 && second == 0) Trace(context, level, first, second, text);
  }
  void Failure(void*, int, const Common::Error&) override {}
};

bool Traced(const std::string& part) {
  for (const std::string& line : g_traced) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(PipeObjects, WrongTypesAndSizesAreRefused) {
  LocalPair pair;
  g_traced.clear();
  Common::SetTraceMessageHandler(&Trace);
  HANDLE handle = nullptr;
  std::uint32_t small = 0;
  EXPECT_FALSE(pair.client->SendObject(Network::kObjectNone, &handle, sizeof handle));
  EXPECT_FALSE(pair.client->SendObject(2, &handle, sizeof handle));
  EXPECT_TRUE(Traced("Assertion failed: !\"Invalid object type.\""));
  EXPECT_FALSE(pair.client->SendObject(Network::kObjectHandle, &small, sizeof small));
  EXPECT_TRUE(Traced("objSize == sizeof(HANDLE)"));
  EXPECT_FALSE(pair.server->ReceiveObject(Network::kObjectSocket, &small, sizeof small));
  EXPECT_TRUE(Traced("objSize == sizeof(SOCKET)"));
  EXPECT_FALSE(pair.server->ReceiveObject(Network::kObjectHandle, nullptr, 8));
  EXPECT_TRUE(Traced("objData && objSize"));
  Common::SetTraceMessageHandler(nullptr);
  // Duplication failures are traced with the Windows error.
  g_traced.clear();
  TraceLines lines;
  EXPECT_EQ(Network::Pipe::DuplicateHandleFrom(0xFFFFFFF0, GetCurrentProcess()), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Traced("Pipe::DuplicateHandleFrom: OpenProcess failed ("));
  const HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7FFC));
  EXPECT_EQ(Network::Pipe::DuplicateHandleTo(GetCurrentProcessId(), bogus), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Traced("Pipe::DuplicateHandleTo: DuplicateHandle failed (6)."));
}

TEST(PipeObjects, DetachHandsTheHandleOver) {
  LocalPair pair;
  std::vector<std::uint8_t> kinds;
  std::unique_ptr<Network::SocketDescriptor> descriptor;
  pair.client->Detach(kinds, descriptor);
  pair.server->Detach(kinds, descriptor);
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{2, 1}));
  ASSERT_TRUE(descriptor->IsValid());
  EXPECT_EQ(descriptor->GetSocket(), INVALID_SOCKET);
  DWORD flags = 0;
  EXPECT_TRUE(GetNamedPipeInfo(descriptor->GetHandle(), &flags, nullptr, nullptr, nullptr));
  EXPECT_EQ(flags & PIPE_SERVER_END, static_cast<DWORD>(PIPE_SERVER_END));
  EXPECT_EQ(pair.client->Read(&flags, 4), 0u);
}

// The listener's connection handed to the test; the peer at its other end.
class PeerConnection {
 public:
  explicit PeerConnection(const std::string& mode) : name_(UniqueName("peer")) {
    handler_.keep = true;
    handler_.read_first = false;
    listener_ = Network::CreatePipeListener(name_, handler_);
    listener_->Start();
    peer_ = StartPeer(mode + " " + name_);
    if (WaitForSingleObject(handler_.connected, 10000) == WAIT_OBJECT_0) pipe = std::move(handler_.kept.at(0));
  }
  ~PeerConnection() {
    if (peer_ != nullptr) CloseHandle(peer_);
    pipe.reset();
    listener_->Stop();
  }
  DWORD Finish() {
    const DWORD code = FinishPeer(peer_);
    peer_ = nullptr;
    return code;
  }
  std::unique_ptr<Network::Pipe> pipe;

 private:
  std::string name_;
  Recorder handler_;
  std::unique_ptr<Network::PipeListener> listener_;
  HANDLE peer_ = nullptr;
};

TEST(PipeObjects, AnEventMovesToThePeerWhichSetsIt) {
  PeerConnection connection("handle");
  ASSERT_NE(connection.pipe, nullptr);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(connection.pipe->SendObject(Network::kObjectHandle, &event, sizeof event));
  EXPECT_EQ(connection.Finish(), 0u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(PipeObjects, ASocketMovesToThePeerWhichSendsOverIt) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 1), 0);
  getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
  SOCKET outgoing = WSASocketA(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
  ASSERT_EQ(connect(outgoing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SOCKET incoming = accept(server, nullptr, nullptr);

  PeerConnection connection("socket");
  ASSERT_NE(connection.pipe, nullptr);
  EXPECT_TRUE(connection.pipe->SendObject(Network::kObjectSocket, &outgoing, sizeof outgoing));
  EXPECT_EQ(connection.Finish(), 0u);
  closesocket(outgoing);
  char buffer[8] = {};
  EXPECT_EQ(recv(incoming, buffer, sizeof buffer, 0), 4);
  EXPECT_STREQ(buffer, "peer");
  closesocket(incoming);
  closesocket(server);
}

TEST(PipeTokenHandlers, ATokenTakenFromThePipeClientIsImpersonated) {
  PeerConnection connection("token");
  ASSERT_NE(connection.pipe, nullptr);
  std::vector<unsigned char> message(8);
  std::uint32_t got = 0;
  while (got < 8) {
    const std::uint32_t part = connection.pipe->Read(message.data() + got, 8 - got);
    if (part == 0) break;
    got += part;
  }
  ASSERT_EQ(got, 8u);
  GetServerAuthProvider().GetSupportedMethods();
  std::unique_ptr<ServerAuthHandler> server =
      GetServerAuthProvider().CreateHandler(kAuthPipe, connection.pipe->GetPeerProcessId());
  std::vector<unsigned char> output(1);
  EXPECT_EQ(server->ProcessToken(message, output), 0);
  EXPECT_TRUE(output.empty());
  ASSERT_TRUE(server->ImpersonateClient());
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  CloseHandle(token);
  EXPECT_TRUE(server->RevertToSelf());
  // The same message from another process than the pipe's client is refused.
  EXPECT_EQ(GetServerAuthProvider().CreateHandler(kAuthPipe, GetCurrentProcessId())->ProcessToken(message, output),
            2);
  connection.pipe.reset();
  EXPECT_EQ(connection.Finish(), 0u);
}

TEST(AddressHelpers, MaskPrefixAndComputerName) {
  g_traced.clear();
  Common::SetTraceMessageHandler(&Trace);
  const struct {
    const char* mask;
    std::uint8_t prefix;
  } cases[] = {{"255.255.255.0", 24}, {"0.0.0.0", 0},     {"255.255.255.255", 32}, {"128.0.0.0", 1},
               {"255.0.255.0", 255},  {"0.0.0.255", 255}, {"255.255.254.0", 23}};
  for (const auto& c : cases) {
    std::uint8_t prefix = 7;
    Network::MaskToPrefixLength(prefix, inet_addr(c.mask));
    EXPECT_EQ(prefix, c.prefix) << c.mask;
  }
  EXPECT_TRUE(Traced("Invalid mask detected."));
  Common::SetTraceMessageHandler(nullptr);
  std::wstring name;
  ASSERT_TRUE(Network::GetLocalComputerName(name));
  EXPECT_FALSE(name.empty());
}

}  // namespace
