#include "backend_peer.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

#include "dezudororo/common/http/include/http/curl_transport.h"
#include "testing/linux_run.h"

namespace BackendPeer {
namespace {

std::string g_folder;
int g_plain_port = 0;
int g_tls_port = 0;

// backend_peer.py for the whole program; a stop file ends it. Wine reuses process numbers, so the folder's
// name also carries the time.
class PeerProcess : public testing::Environment {
 public:
  void SetUp() override {
    curl_ = std::make_unique<Http::Curl::GlobalInitializer>();
    g_folder = "/tmp/golvane_backend_peer_" + std::to_string(GetCurrentProcessId()) + "_" +
               std::to_string(GetTickCount64());
    const std::wstring folder(g_folder.begin(), g_folder.end());
    const std::wstring line = L"Z:\\usr\\bin\\python3 " BACKEND_PEER_SCRIPT_W L" " + folder + L"/ports " + folder +
                              L" " BACKEND_PKI_SCRIPT_W;
    ASSERT_TRUE(native_testing::StartLinux(line));
    const std::string ports = WinePath(g_folder + "/ports");
    for (int wait = 0; wait < 400 && g_tls_port == 0; ++wait, Sleep(50)) {
      int plain = 0, second = 0, tls = 0;
      if (std::ifstream(ports) >> plain >> second >> tls) g_plain_port = plain, g_tls_port = tls;
    }
    ASSERT_NE(g_tls_port, 0) << "backend_peer.py did not start";
  }
  void TearDown() override {
    Stop();
    curl_.reset();
  }

 private:
  std::unique_ptr<Http::Curl::GlobalInitializer> curl_;
};

testing::Environment* const g_peer = testing::AddGlobalTestEnvironment(new PeerProcess);

Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
  return value;
}

}  // namespace

int PlainPort() { return g_plain_port; }

void Stop() {
  std::ofstream(WinePath(g_folder + "/ports.stop")) << "stop";
  // The peer removes its folder as it ends.
  for (int wait = 0; wait < 200 && GetFileAttributesA(WinePath(g_folder).c_str()) != INVALID_FILE_ATTRIBUTES; ++wait) {
    Sleep(50);
  }
}
int TlsPort() { return g_tls_port; }
std::string Folder() { return g_folder; }
std::string WinePath(const std::string& linux_path) {
  std::string path = "Z:" + linux_path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

void Answer(const std::map<std::string, std::pair<int, std::string>>& answers) {
  Json::Value all(Json::objectValue);
  for (const auto& [key, answer] : answers) {
    all[key].append(answer.first);
    all[key].append(answer.second);
  }
  const std::string folder = WinePath(Folder());
  std::ofstream(folder + "\\answers.tmp", std::ios::binary) << Json::FastWriter().write(all);
  ASSERT_TRUE(MoveFileExA((folder + "\\answers.tmp").c_str(), (folder + "\\answers.json").c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  DeleteFileA((folder + "\\requests.jsonl").c_str());
}

std::vector<Json::Value> Requests() {
  std::vector<Json::Value> requests;
  std::ifstream in(WinePath(Folder()) + "\\requests.jsonl", std::ios::binary);
  for (std::string line; std::getline(in, line);) requests.push_back(Parse(line));
  return requests;
}

std::string Header(const Json::Value& request, const std::string& name) {
  for (const Json::Value& header : request["headers"])
    if (_stricmp(header[0].asCString(), name.c_str()) == 0) return header[1].asString();
  return "<none>";
}

void WriteRegistryText(const wchar_t* key_path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

Json::Value ReadYaml(const std::string& linux_path) {
  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  Http::Curl::TransportFactory factory(options);
  auto transport = factory.CreateTransport({"127.0.0.1", PlainPort(), false}, Http::BasicCredentials{});
  Http::TransportRequest request;
  request.path = "/yaml";
  request.query["path"] = linux_path;
  const Http::TransportResult result = transport->Get(request);
  EXPECT_EQ(result.status, 200);
  return Parse(std::string(result.body.begin(), result.body.end()));
}

}  // namespace BackendPeer
