// The four service programs as one system for tests and benchmarks: a home folder laid out from the installed
// one (the build's test_paths::SystemHome(), made by `cmake --install --component system`), its unit
// configurations moved to free loopback ports (keshlin takes one itself and reports it), the agent core `ovmera run` started there with its units
// morlent, keshlin and tambrel, and curl calling the agent core's local API with NTLM as an administrator of
// this machine.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "curl_reply.h"
#include "peer.h"
#include "platform/file.h"
#include "test_paths.h"

namespace dirlink::system {

namespace stdfs = std::filesystem;
namespace peers = platform::http::testing;
using nlohmann::json;
using peers::CurlReply;

inline std::string ReadText(const stdfs::path& p) {
  return platform::ReadFile(p).value_or("");
}

// text with the whole line that starts with prefix replaced by line.
inline std::string ReplaceLine(std::string text, const std::string& prefix, const std::string& line) {
  const auto at = text.starts_with(prefix) ? 0 : text.find("\n" + prefix);
  if (at == std::string::npos) throw std::runtime_error("no line " + prefix);
  const auto begin = at == 0 ? 0 : at + 1;
  const auto end = text.find('\n', begin);
  return text.replace(begin, end == std::string::npos ? std::string::npos : end - begin, line);
}

class System {
 public:
  static constexpr const char* kClientID = "rp";
  static constexpr const char* kClientSecret = "rp-cl1ent-s3cret-of-the-run";
  static constexpr const char* kNtlmPassword = "Ntlm-Adm1n-Pass";

  // Lays the home out in dir; the relying party's redirect URI is redirect_uri.
  System(const std::string& dir, const std::string& redirect_uri) : dir_(dir), home_(dir + "/home") {
    const std::string installed = test_paths::SystemHome();
    // Executables are linked (their paths are checked inside bin, so no symbolic links), the rest copied.
    for (const auto& e : stdfs::recursive_directory_iterator(installed)) {
      const auto to = home_ / stdfs::relative(e.path(), installed);
      if (e.is_directory()) {
        stdfs::create_directories(to);
      } else if ((e.status().permissions() & stdfs::perms::owner_exec) != stdfs::perms::none) {
        std::error_code failed;
        stdfs::create_hard_link(e.path(), to, failed);
        if (failed) stdfs::copy_file(e.path(), to);
      } else {
        stdfs::copy_file(e.path(), to);
      }
    }
    stdfs::create_directories(home_ / "pipes");
    tambrel_port_ = peers::FreePort();
    morlent_port_ = peers::FreePort();
    const auto morlent = home_ / "etc" / "morlent" / "quorvane.yaml";
    write(morlent, ReplaceLine(ReadText(morlent), "  port: ", "  port: " + std::to_string(morlent_port_)));
    const auto tambrel = home_ / "etc" / "tambrel" / "tambrel.yaml";
    std::string t = ReadText(tambrel);
    t = ReplaceLine(t, "  port: ", "  port: " + std::to_string(tambrel_port_));
    t = ReplaceLine(t, "host: ", "host: " + TambrelURL());
    t = t.substr(0, t.find("\nclients:") + 1) + "clients:\n  - client_id: " + kClientID +
        "\n    client_secret: " + kClientSecret + "\n    redirect_uris: [\"" + redirect_uri + "\"]\n";
    write(tambrel, t);

    user_ = ::getpwuid(::geteuid())->pw_name;
    write(dir_ / "ntlm-users", "WORKGROUP:" + user_ + ":" + kNtlmPassword + "\n");
    env_ = {{"DIRLINK_FOLDER_ROOT", dir_.string()},
            {"DIRLINK_PIPE_DIR", (home_ / "pipes").string()},
            {"NTLM_USER_FILE", (dir_ / "ntlm-users").string()}};
    // The account that runs the agent core counts as an administrator, as the service's own account does.
    if (::geteuid() != 0) env_["DIRLINK_ADMIN_GROUP"] = ::getgrgid(::getegid())->gr_name;
  }

  // The agent core stopped with SIGTERM, so that it stops its units (a kill would leave them running).
  ~System() {
    if (core_ && core_->Running()) {
      core_->Signal(SIGTERM);
      (void)core_->Wait(20000);
    }
  }
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // Starts the agent core and waits until its three units answer through it.
  void Start() {
    core_ = std::make_unique<peers::Service>((home_ / "ovmera").string(),
                                             std::vector<std::string>{"run", "-listen-http", "127.0.0.1:0"},
                                             env_, (dir_ / "core.log").string());
    const bool up = WaitFor([&] {
      const std::string info = ReadText(home_ / "var" / "run" / "ovmera" / "ovmera.info");
      const auto at = info.find("httpUrl: ");
      if (at == std::string::npos || info.find("pid: 0") != std::string::npos) return false;
      location_ = info.substr(at + 9, info.find('\n', at) - at - 9);
      return !location_.empty() && location_ != "\"\"";
    });
    if (!up) throw std::runtime_error("the agent core did not start: " + core_->Log());
    WaitForUnits();
  }

  // Until each unit answers through the agent core (the agent core's own 502 while it is offline).
  void WaitForUnits() const {
    std::string last;
    const bool ready = WaitFor([&] {
      for (const char* path : {"/api/keshlin/status", "/ds/current", "/oauth2/keys"}) {
        const CurlReply r = Core("GET", path);
        last = std::string(path) + ": " + std::to_string(r.status) + " " + r.body;
        if (r.status == 502 || r.status == 0 || r.status == 401) return false;
      }
      return true;
    });
    if (!ready) throw std::runtime_error("the units did not come up (" + last + "): " + core_->Log());
  }

  // A request to the agent core's local API as the administrator (the NTLM handshake's 401 left out).
  CurlReply Core(const std::string& method, const std::string& path, const json& body = nullptr,
                 const std::vector<std::string>& headers = {}) const {
    std::vector<std::string> args{
        "curl", "-sS", "--ntlm",        "-u", user_ + ":" + kNtlmPassword, "-X", method, "--max-time",
        "20",   "-w",  "\n%{http_code}"};
    for (const auto& h : headers) args.insert(args.end(), {"-H", h});
    if (!body.is_null())
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body.dump()});
    args.push_back(location_ + path);
    const std::string out = peers::RunProgram(args, "", 25000).out;
    CurlReply reply;
    const auto cut = out.rfind('\n');
    if (cut == std::string::npos) return reply;
    reply.status = std::atoi(out.c_str() + cut + 1);
    reply.body = out.substr(0, cut);
    return reply;
  }

  // The process id of a unit as the agent core reports it (0 when none).
  int UnitPid(const std::string& unit) const {
    const CurlReply r = Core("GET", "/api/agent/v1/units/" + unit);
    if (r.status != 200) return 0;
    return json::parse(r.body, nullptr, false).value("pid", 0);
  }

  std::string UnitLog(const std::string& unit) const {
    return ReadText(home_ / "var" / "log" / unit / "stdout") +
           ReadText(home_ / "var" / "log" / unit / "stderr");
  }
  std::string UnitLogs() const {
    std::string all;
    for (const char* u : {"morlent", "keshlin", "tambrel"})
      all += std::string("\n== ") + u + "\n" + UnitLog(u);
    return all;
  }

  // Every file under var/log with the agent core's own output: path → content.
  std::map<std::string, std::string> Outputs() const {
    std::map<std::string, std::string> out{{"core.log", core_ ? core_->Log() : ""}};
    for (const auto& e : stdfs::recursive_directory_iterator(home_ / "var" / "log"))
      if (e.is_regular_file()) out[e.path().string()] = ReadText(e.path());
    return out;
  }

  // The secrets the agent core keeps: client secrets of its units, its key files, the units' own key files,
  // the store's master key.
  std::vector<std::string> KeptSecrets() const {
    std::vector<std::string> secrets;
    const auto var = home_ / "var";
    for (const auto& folder :
         {var / "ovmera", var / "run" / "ovmera", var / "keshlin", var / "morlent", var / "tambrel"}) {
      for (const auto& e : stdfs::directory_iterator(folder)) {
        const auto ext = e.path().extension();
        if (ext != ".sec" && ext != ".prv" && ext != ".key") continue;
        const std::string text = ReadText(e.path());
        // A key's PEM body line, or the whole short secret.
        const auto begin = text.find('\n');
        secrets.push_back(text.starts_with("-----") ? text.substr(begin + 1, 60)
                                                    : text.substr(0, text.find('\n')));
      }
    }
    return secrets;
  }

  peers::Service& CoreProcess() { return *core_; }
  const std::string& Location() const { return location_; }
  std::string TambrelURL() const { return "http://127.0.0.1:" + std::to_string(tambrel_port_); }
  // keshlin's own listener, as the agent core has it from keshlin's report (0 when none).
  int KeshlinPort() const {
    const CurlReply r = Core("GET", "/api/agent/v1/units/keshlin");
    const json unit = json::parse(r.body, nullptr, false);
    const std::string location = unit.is_object() ? unit.value("location", "") : "";
    const auto colon = location.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(location.c_str() + colon + 1);
  }
  int TambrelPort() const { return tambrel_port_; }
  // The directory connector's own listener.
  int MorlentPort() const { return morlent_port_; }
  const stdfs::path& Home() const { return home_; }

  static bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
    return peers::WaitUntil(done, seconds * 1000, 50);
  }

 private:
  static void write(const stdfs::path& p, const std::string& text) {
    if (!platform::ReplaceFile(p, text, stdfs::perms(0600)))
      throw std::runtime_error("cannot write " + p.string());
  }

  stdfs::path dir_;
  stdfs::path home_;
  std::string user_;
  int tambrel_port_ = 0;
  int morlent_port_ = 0;
  std::map<std::string, std::string> env_;
  std::unique_ptr<peers::Service> core_;
  std::string location_;
};

}  // namespace dirlink::system
