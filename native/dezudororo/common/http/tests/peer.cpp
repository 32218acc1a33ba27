// The Linux peer of the HTTP client's tests, started once per test program.
#include "peer.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "testing/linux_run.h"

namespace HttpPeer {

std::string g_peer_dir;
int g_ports[4] = {0, 0, 0, 0};

std::string WinePath(const std::string& linux_path) {
  std::string out = "Z:";
  for (char c : linux_path) out += c == '/' ? '\\' : c;
  return out;
}

namespace {

// The Linux peer, started once for the program and stopped by a file at its end.
class PeerEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    curl_ = std::make_unique<Http::Curl::GlobalInitializer>();
    // Wine reuses process numbers: the time makes the folder unique. The peer removes it when it stops.
    g_peer_dir = "/tmp/dezudororo_http_peer_" + std::to_string(GetCurrentProcessId()) + "_" +
                 std::to_string(GetTickCount64());
    const std::wstring dir(g_peer_dir.begin(), g_peer_dir.end());
    std::wstring command = L"Z:\\usr\\bin\\python3 " HTTP_PEER_SCRIPT_W L" " + dir + L"/ports " + dir +
                           L" " HTTP_PKI_SCRIPT_W;
    ASSERT_TRUE(native_testing::StartLinux(command));
    for (int i = 0; i < 400 && g_ports[3] == 0; ++i) {
      std::ifstream in(WinePath(g_peer_dir + "/ports"));
      in >> g_ports[0] >> g_ports[1] >> g_ports[2] >> g_ports[3];
      if (g_ports[3] == 0) Sleep(50);
    }
    ASSERT_NE(g_ports[3], 0) << "the peer did not start";
  }
  void TearDown() override {
    std::ofstream(WinePath(g_peer_dir + "/ports.stop")) << "stop";
    curl_.reset();
  }

 private:
  std::unique_ptr<Http::Curl::GlobalInitializer> curl_;
};

}  // namespace

testing::Environment* const g_peer = testing::AddGlobalTestEnvironment(new PeerEnvironment);

// A file of the peer's PKI folder, read whole.
std::string PkiFile(const std::string& name) {
  std::ifstream in(WinePath(g_peer_dir + "/" + name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::string PkiPath(const std::string& name) { return WinePath(g_peer_dir + "/" + name); }

Core::SizedBuffer Der(const std::string& name) {
  const std::string bytes = PkiFile(name + ".der");
  Core::SizedBuffer buffer;
  buffer.size = bytes.size();
  buffer.data.reset(new std::uint8_t[bytes.size()]);
  std::memcpy(buffer.data.get(), bytes.data(), bytes.size());
  return buffer;
}

Http::ProxySettings LoopbackProxy(int port, const std::string& login, const std::string& password) {
  Http::ProxySettings proxy;
  proxy.host = "127.0.0.1";
  proxy.port = static_cast<std::uint16_t>(port);
  proxy.login = login;
  proxy.password = password;
  return proxy;
}

}  // namespace HttpPeer
