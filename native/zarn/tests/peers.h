// Peers of the connection tests on the Windows side: the scripted pipe peer as a child process, a raw HTTP
// listener on loopback that records what it receives, and a temporary home for the information file.
#pragma once

#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarn/zarn.h"

namespace zarn::testing {

// zarn_pipe_peer.exe (beside the test program) serving a pipe of its own name until the object goes.
class PipePeer {
 public:
  PipePeer(const std::string& pipe, const std::vector<std::string>& args);
  ~PipePeer();
  PipePeer(const PipePeer&) = delete;
  PipePeer& operator=(const PipePeer&) = delete;

 private:
  PROCESS_INFORMATION process_{};
};

// A pipe name of this process's own.
std::string unique_pipe_name();

// A listening socket on 127.0.0.1 at a free port, which it reports.
SOCKET open_loopback_listener(int* port);

// Accepts connections on 127.0.0.1 and answers each request with the reply as given (once the request's
// head and its Content-Length body are in), or never with an empty reply; close_after_reply ends the
// reply by closing the connection.
class RawServer {
 public:
  explicit RawServer(std::string reply, bool close_after_reply = false);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const;

 private:
  void serve(SOCKET client);

  std::string reply_;
  bool close_after_reply_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::vector<std::thread> clients_;
  std::vector<SOCKET> sockets_;
};

// A fresh folder set as the process-wide home, with an information file when a location is given.
class TempHome {
 public:
  explicit TempHome(const std::string& location = "");
  ~TempHome();
  void set_location(const std::string& location) const;
  std::string path() const { return home_.string(); }

 private:
  std::filesystem::path home_;
};

std::string environment_variable(const char* name);

// zarn.dll loaded by name, as the registration utility loads it, with its exports by name. The helpers
// free every record they get with the DLL's own zarn_error_free.
class ZarnDll {
 public:
  ZarnDll() : module_(::LoadLibraryA("zarn.dll")) {}
  ~ZarnDll() {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  ZarnDll(const ZarnDll&) = delete;
  ZarnDll& operator=(const ZarnDll&) = delete;
  bool loaded() const { return module_ != nullptr; }
  template <typename Function>
  Function* get(const char* name) const {
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
  }

  // The record's result code (0 for none), the record freed.
  int32_t code(zarn_error* e) const;
  // Result code of zarn_client_get_is_registered; the answer in registered.
  int32_t is_registered(zarn_client handle, bool* registered) const;
  // A text getter "zarn_client_...(client, buffer, size, length)"; the result code in code.
  std::string text(const char* getter, zarn_client handle, int32_t* code) const;
  // The global token as the registration utility asks for it: a one-byte buffer first, which must give
  // code 11 and the size, then a buffer of that size; empty on any other outcome (a test failure).
  std::string global_token(zarn_client handle) const;

 private:
  HMODULE module_;
};

// zarn.dll's allocations through its import of malloc from the C runtime while the object lives (one object
// at a time): an armed size fails once, as it would with no memory left.
class FailingAllocation {
 public:
  FailingAllocation();
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  bool installed() const { return slot_ != nullptr; }
  // The next allocation of that many bytes fails (0: none).
  void arm(size_t size);
  // False when an armed allocation was never asked for; nothing is armed after.
  bool disarm();

 private:
  void exchange(void* value);
  void** slot_ = nullptr;
};

}  // namespace zarn::testing
