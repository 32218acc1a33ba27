// The Windows side of the back-ends' loopback peer (backend_peer.py, started once per program through the HTTP
// client tests' peer start, on free ports): what it answers, what it saw, and YAML files read back by PyYAML.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

namespace BackendPeer {

int PlainPort();
int TlsPort();
// Ends the peer before the program does (its ports refuse from then on).
void Stop();

// The peer's answers from now on, by "METHOD target"; forgets the requests seen so far.
void Answer(const std::map<std::string, std::pair<int, std::string>>& answers);

// The requests seen since the last Answer: {method, target, headers: [[name, value]...], body}.
std::vector<Json::Value> Requests();
// The value of a request's header (names compared without regard to case), or "<none>".
std::string Header(const Json::Value& request, const std::string& name);

// The peer's folder as a Linux path, and a path below it as Wine shows it.
std::string Folder();
std::string WinePath(const std::string& linux_path);

// A REG_SZ value below HKEY_LOCAL_MACHINE, its key made when missing.
void WriteRegistryText(const wchar_t* key, const wchar_t* name, const std::wstring& value);

// The YAML file (a Linux path) as PyYAML reads it, written as JSON.
Json::Value ReadYaml(const std::string& linux_path);

}  // namespace BackendPeer
