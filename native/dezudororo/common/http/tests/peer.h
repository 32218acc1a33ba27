// The loopback peer of the HTTP client's tests: a Linux python3 server (http_peer.py) with the test PKI and a
// tinyproxy.
#pragma once

#include <string>

#include "dezudororo/common/http/include/http/curl_transport.h"

namespace HttpPeer {

extern std::string g_peer_dir;
extern int g_ports[4];  // two plain servers, one TLS server, tinyproxy (login proxy.user, s3cret)

// The Linux path of a file, as Wine shows it on drive Z.
std::string WinePath(const std::string& linux_path);
// A file of the peer's PKI folder: its Wine path, its bytes, a certificate's DER form.
std::string PkiPath(const std::string& name);
std::string PkiFile(const std::string& name);
Core::SizedBuffer Der(const std::string& name);
// A proxy on 127.0.0.1 with a basic login.
Http::ProxySettings LoopbackProxy(int port, const std::string& login, const std::string& password);

}  // namespace HttpPeer
