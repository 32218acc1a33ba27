// What the library writes and reads, for the Linux peers of linux_peers.py (openssl, PyYAML, jose):
//   peer_tool keypair DIR               private.pem, public.pem, message.txt, sig1.bin, sig2.bin
//   peer_tool jwk N E OUT               the PEM of the public key with modulus N and exponent E
//   peer_tool get HOME NAME OUT         the value, or "error:<code>:<message>"
//   peer_tool set HOME NAME VALUE / delete HOME NAME
//   peer_tool proxy HOME URL            the direct client's proxy change (load, set, save)
//   peer_tool reg HOME                  the registration record loaded and saved again
#include <cstdio>
#include <fstream>
#include <string>

#include "zarn/config.h"
#include "zarn/keypair.h"
#include "zarn/zarn.h"

namespace {

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("can't write " + path);
}

// "ok", or the failure as "error:<code>:<message>".
std::string outcome(zarn_error* e) {
  if (e == nullptr) return "ok";
  std::string text = "error:" + std::to_string(e->result_code) + ":" + (e->message ? e->message : "");
  zarn_error_free(e);
  return text;
}

int run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  auto arg = [&](int i) -> std::string {
    if (i >= argc) throw std::runtime_error("missing argument for " + command);
    return argv[i];
  };
  if (command == "keypair") {
    const std::string dir = arg(2);
    zarn_keypair* pair = nullptr;
    if (zarn_error* e = zarn_generate_rsa_keypair(&pair)) throw std::runtime_error(outcome(e));
    const std::string message = "unit-a:1700000000";
    write_file(dir + "\\private.pem", zarn::private_key_text(*pair));
    write_file(dir + "\\public.pem", zarn::public_key_text(*pair));
    write_file(dir + "\\message.txt", message);
    write_file(dir + "\\sig1.bin", zarn::sign_sha256(*pair, message));
    write_file(dir + "\\sig2.bin", zarn::sign_sha256(*pair, message));
    zarn_keypair_free(pair);
    return 0;
  }
  if (command == "jwk") {
    write_file(arg(4), zarn::public_key_pem_from_jwk(arg(2), arg(3)));
    return 0;
  }
  zarn_set_home(arg(2).c_str());
  if (command == "get") {
    char buffer[4096];
    uint64_t length = 0;
    zarn_error* e = zarn_config_get_value(arg(3).c_str(), buffer, sizeof buffer, &length);
    write_file(arg(4), e == nullptr ? std::string(buffer) : outcome(e));
    return 0;
  }
  if (command == "set" || command == "delete") {
    const std::string done = command == "set" ? outcome(zarn_config_set_value(arg(3).c_str(), arg(4).c_str()))
                                              : outcome(zarn_config_delete_value(arg(3).c_str()));
    std::puts(done.c_str());
    return done == "ok" ? 0 : 1;
  }
  if (command == "proxy") {
    zarn::OvmeraConfig config;
    config.load();
    config.http_proxy = arg(3);
    config.save();
    return 0;
  }
  if (command == "reg") {
    zarn::RegConfig config;
    config.load();
    config.save();
    return 0;
  }
  std::fprintf(stderr, "unknown command '%s'\n", command.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "peer_tool: %s\n", e.what());
    return 1;
  }
}
