#include "peers.h"

#include <ws2tcpip.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "zarn/zarn.h"

namespace zarn::testing {

namespace {
std::atomic<size_t> g_failing_size{0};
void* (*g_malloc)(size_t) = nullptr;

void* failing_malloc(size_t size) {
  size_t armed = size;
  if (size != 0 && g_failing_size.compare_exchange_strong(armed, 0)) return nullptr;
  return g_malloc(size);
}

// The slot of the module's import of function from library, or null.
void** import_slot(HMODULE module, const char* library, const char* function) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* nt =
      reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const DWORD imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports); d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<char*>(base + d->Name), library) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* named = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) == 0)
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  return nullptr;
}

std::string program_folder() {
  char path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, n);
  return text.substr(0, text.find_last_of('\\'));
}
}  // namespace

std::string unique_pipe_name() {
  static std::atomic<int> counter{0};
  return "\\\\.\\pipe\\zarn-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(++counter);
}

PipePeer::PipePeer(const std::string& pipe, const std::vector<std::string>& args) {
  std::string command = "\"" + program_folder() + "\\zarn_pipe_peer.exe\" " + pipe;
  for (const auto& a : args) {
    std::string quoted;
    for (char c : a) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    command += " \"" + quoted + "\"";
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) throw std::runtime_error("CreatePipe");
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  // Wine on a busy machine now and then fails a process start with ERROR_INTERNAL_ERROR: tried again.
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                         &process_))
      break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 3)
      throw std::runtime_error("can't start the pipe peer: " + std::to_string(error));
    ::Sleep(200);
  }
  ::CloseHandle(write);
  std::string out;
  char buffer[64];
  DWORD n = 0;
  while (out.find("ready") == std::string::npos && ::ReadFile(read, buffer, sizeof buffer, &n, nullptr) &&
         n > 0)
    out.append(buffer, n);
  ::CloseHandle(read);
  if (out.find("ready") == std::string::npos) throw std::runtime_error("the pipe peer did not start");
}

PipePeer::~PipePeer() {
  ::TerminateProcess(process_.hProcess, 0);
  ::WaitForSingleObject(process_.hProcess, 5000);
  ::CloseHandle(process_.hThread);
  ::CloseHandle(process_.hProcess);
}

SOCKET open_loopback_listener(int* port) {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 16);
  int size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return listener;
}

RawServer::RawServer(std::string reply, bool close_after_reply)
    : reply_(std::move(reply)), close_after_reply_(close_after_reply) {
  listener_ = open_loopback_listener(&port_);
  acceptor_ = std::thread([this] {
    for (;;) {
      SOCKET client = ::accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET || stopping_) {
        if (client != INVALID_SOCKET) ::closesocket(client);
        return;
      }
      std::lock_guard hold(lock_);
      sockets_.push_back(client);
      clients_.emplace_back([this, client] { serve(client); });
    }
  });
}

RawServer::~RawServer() {
  stopping_ = true;
  ::closesocket(listener_);
  acceptor_.join();
  {
    std::lock_guard hold(lock_);
    for (SOCKET s : sockets_) ::shutdown(s, SD_BOTH), ::closesocket(s);
  }
  for (auto& t : clients_) t.join();
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard hold(lock_);
  return requests_;
}

void RawServer::serve(SOCKET client) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const auto head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      size_t length = 0;
      std::string head = got.substr(0, head_end);
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const auto at = head.find("\r\ncontent-length: "); at != std::string::npos)
        length = std::stoul(head.substr(at + 18));
      if (got.size() >= head_end + 4 + length) {
        {
          std::lock_guard hold(lock_);
          requests_.push_back(got.substr(0, head_end + 4 + length));
        }
        got.erase(0, head_end + 4 + length);
        if (reply_.empty()) continue;  // silent: never answers
        ::send(client, reply_.data(), static_cast<int>(reply_.size()), 0);
        if (close_after_reply_) {
          ::shutdown(client, SD_SEND);
          return;
        }
        continue;
      }
    }
    const int n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    got.append(buffer, n);
  }
}

TempHome::TempHome(const std::string& location) {
  char temp[MAX_PATH];
  ::GetTempPathA(MAX_PATH, temp);
  static std::atomic<int> counter{0};
  home_ = std::filesystem::path(temp) /
          ("zarn-home-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter));
  std::filesystem::create_directories(home_ / "var" / "run" / "ovmera");
  zarn_set_home(home_.string().c_str());
  if (!location.empty()) set_location(location);
}

TempHome::~TempHome() {
  zarn_set_home("");
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

void TempHome::set_location(const std::string& location) const {
  std::ofstream(home_ / "var" / "run" / "ovmera" / "ovmera.info")
      << "location: \"" << location << "\"\npid: 1\n";
}

std::string environment_variable(const char* name) {
  char value[4096];
  const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

int32_t ZarnDll::code(zarn_error* e) const {
  if (e == nullptr) return 0;
  const int32_t result = e->result_code;
  get<bool(zarn_error*)>("zarn_error_free")(e);
  return result;
}

int32_t ZarnDll::is_registered(zarn_client handle, bool* registered) const {
  return code(get<zarn_error*(zarn_client, bool*)>("zarn_client_get_is_registered")(handle, registered));
}

std::string ZarnDll::text(const char* getter, zarn_client handle, int32_t* result) const {
  char buffer[1024] = {};
  uint64_t length = 0;
  *result = code(get<zarn_error*(zarn_client, char*, uint64_t, uint64_t*)>(getter)(handle, buffer,
                                                                                   sizeof buffer, &length));
  return buffer;
}

std::string ZarnDll::global_token(zarn_client handle) const {
  const auto global = get<zarn_error*(zarn_client, const char*, char*, uint64_t, uint64_t*)>(
      "zarn_client_get_global_auth_token");
  char small[1];
  uint64_t length = 0;
  if (code(global(handle, nullptr, small, sizeof small, &length)) != 11 || length < 2) return {};
  std::vector<char> sized(length);
  if (code(global(handle, nullptr, sized.data(), sized.size(), &length)) != 0) return {};
  const std::string token(sized.data());
  return token.size() + 1 == length ? token : std::string();
}

FailingAllocation::FailingAllocation() {
  HMODULE dll = ::GetModuleHandleA("zarn.dll");
  if (dll != nullptr) slot_ = import_slot(dll, "msvcrt.dll", "malloc");
  if (slot_ == nullptr) return;
  g_malloc = reinterpret_cast<void* (*)(size_t)>(*slot_);
  exchange(reinterpret_cast<void*>(&failing_malloc));
}

FailingAllocation::~FailingAllocation() {
  if (slot_ != nullptr) exchange(reinterpret_cast<void*>(g_malloc));
}

void FailingAllocation::arm(size_t size) {
  g_failing_size = size;
}

bool FailingAllocation::disarm() {
  return g_failing_size.exchange(0) == 0;
}

void FailingAllocation::exchange(void* value) {
  DWORD protection = 0;
  ::VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
  *slot_ = value;
  ::VirtualProtect(slot_, sizeof *slot_, protection, &protection);
}

}  // namespace zarn::testing
