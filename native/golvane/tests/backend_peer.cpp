#include "backend_peer.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

#include "http/curl_transport.h"
#include "peer.h"

namespace BackendPeer {
namespace {

Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
  return value;
}

}  // namespace

int PlainPort() { return HttpPeer::g_ports[0]; }
int TlsPort() { return HttpPeer::g_ports[2]; }
std::string Folder() { return HttpPeer::g_peer_dir; }
std::string WinePath(const std::string& linux_path) { return HttpPeer::WinePath(linux_path); }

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
