// Requests per second from 8 threads through one transport to nginx over loopback TLS, beside one reused
// libcurl easy handle per thread; each run's TLS handshakes per 1,000 requests come from nginx's log.
#include <windows.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dezudororo/common/http/include/http/curl_transport.h"
#include "testing/linux_run.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 250;
constexpr int kPort = 47391;

std::string WinePath(const std::string& linux_path) {
  std::string out = "Z:";
  for (char c : linux_path) out += c == '/' ? '\\' : c;
  return out;
}

// Linux programs started from Wine cannot be waited for: their results are polled for.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 600; ++i) {
    if (GetFileAttributesA(WinePath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(50);
  }
  return false;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Log lines of nginx: "<connection> <session reused: r or .>" per request.
struct LogCount {
  std::size_t requests = 0;
  std::size_t handshakes = 0;  // distinct connections
};

LogCount CountLog(const std::string& path, std::size_t skip) {
  std::ifstream in(WinePath(path));
  std::string line;
  std::set<std::string> connections;
  LogCount count;
  for (std::size_t n = 0; std::getline(in, line); ++n) {
    if (n < skip) continue;
    ++count.requests;
    connections.insert(line.substr(0, line.find(' ')));
  }
  count.handshakes = connections.size();
  return count;
}

std::size_t LineCount(const std::string& path) {
  std::ifstream in(WinePath(path));
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) ++n;
  return n;
}

// The process's user and kernel time so far, in microseconds.
double ProcessorMicroseconds() {
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  const auto micros = [](const FILETIME& time) {
    return static_cast<double>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 10;
  };
  return micros(kernel) + micros(user);
}

struct Figures {
  double per_second = 0;
  double processor_per_request = 0;  // microseconds of this process's time
};

template <typename Worker>
Figures Measure(Worker worker) {
  const auto start = std::chrono::steady_clock::now();
  const double processor = ProcessorMicroseconds();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker);
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {kThreads * kRequestsPerThread / seconds, (ProcessorMicroseconds() - processor) / (kThreads * kRequestsPerThread)};
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

int main() {
  const std::string dir = "/tmp/dezudororo_http_bench_" + std::to_string(GetCurrentProcessId()) + "_" +
                          std::to_string(GetTickCount64());
  // pki.sh writes other.pin last.
  if (!native_testing::StartLinux(L"Z:\\usr\\bin\\bash " HTTP_PKI_SCRIPT_W L" " + Wide(dir)) || !WaitForFile(dir + "/other.pin")) {
    std::printf("bash did not start\n");
    return 1;
  }
  std::ofstream(WinePath(dir + "/nginx.conf"))
      << "daemon off;\npid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\nevents {}\n"
      << "http {\n  log_format bench '$connection $ssl_session_reused';\n"
      << "  access_log " << dir << "/access.log bench;\n"
      << "  client_body_temp_path " << dir << ";\n  proxy_temp_path " << dir << ";\n  fastcgi_temp_path " << dir
      << ";\n  uwsgi_temp_path " << dir << ";\n  scgi_temp_path " << dir << ";\n"
      << "  keepalive_requests 100000;\n"
      << "  server {\n    listen 127.0.0.1:" << kPort << " ssl;\n    ssl_certificate " << dir << "/chain.pem;\n"
      << "    ssl_certificate_key " << dir << "/leaf.key;\n    location / { return 200 'ok'; }\n  }\n}\n";
  if (!native_testing::StartLinux(L"Z:\\usr\\sbin\\nginx -p " + Wide(dir) + L" -c " + Wide(dir) + L"/nginx.conf")) {
    std::printf("nginx did not start\n");
    return 1;
  }
  if (!WaitForFile(dir + "/nginx.pid")) {
    std::printf("nginx did not start\n");
    return 1;
  }
  Sleep(200);

  Http::Curl::GlobalInitializer curl;
  const std::string ca = WinePath(dir + "/ca.pem");
  const std::string log = dir + "/access.log";
  const std::string url = "https://127.0.0.1:" + std::to_string(kPort) + "/";

  auto options = std::make_shared<Http::Curl::GlobalOptions>();
  options->SetCaBundlePath(ca);
  Http::Curl::TransportFactory factory(options);
  auto transport = factory.CreateTransport({"https://127.0.0.1", kPort, true}, Http::BasicCredentials{});
  std::atomic<int> failures{0};
  std::size_t before = LineCount(log);
  const Figures shared = Measure([&] {
    for (int i = 0; i < kRequestsPerThread; ++i) {
      try {
        if (transport->Get({.path = "/"}).status != 200) ++failures;
      } catch (const Common::Error&) {
        ++failures;
      }
    }
  });
  Sleep(200);
  const LogCount shared_log = CountLog(log, before);

  before = LineCount(log);
  const Figures reused = Measure([&] {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
    for (int i = 0; i < kRequestsPerThread; ++i) {
      if (curl_easy_perform(easy) != CURLE_OK) ++failures;
    }
    curl_easy_cleanup(easy);
  });
  Sleep(200);
  const LogCount reused_log = CountLog(log, before);

  native_testing::StartLinux(L"Z:\\usr\\sbin\\nginx -p " + Wide(dir) + L" -c " + Wide(dir) + L"/nginx.conf -s quit");
  // The quit command reads the folder's files, and nginx removes its pid file as it ends: the folder goes only
  // then, or nginx would stay (and keep the run's output open).
  for (int i = 0; i < 200 && GetFileAttributesA(WinePath(dir + "/nginx.pid").c_str()) != INVALID_FILE_ATTRIBUTES;
       ++i) {
    Sleep(50);
  }

  const auto per_thousand = [](const LogCount& count) {
    return count.requests == 0 ? 0.0 : 1000.0 * static_cast<double>(count.handshakes) / static_cast<double>(count.requests);
  };
  std::printf("%d threads x %d requests over loopback TLS, %d failures\n", kThreads, kRequestsPerThread,
              failures.load());
  std::printf("transport with shared caches: %.0f requests/s, %.0f us of processor time a request, %.1f TLS "
              "handshakes per 1,000 requests\n", shared.per_second, shared.processor_per_request,
              per_thousand(shared_log));
  std::printf("one reused easy handle per thread: %.0f requests/s, %.0f us of processor time a request, %.1f TLS "
              "handshakes per 1,000 requests\n", reused.per_second, reused.processor_per_request,
              per_thousand(reused_log));
  std::printf("ratio (transport / reused handles): %.2f (goal >= 0.9); processor time a request %.2f of theirs\n",
              reused.per_second > 0 ? shared.per_second / reused.per_second : 0.0,
              reused.processor_per_request > 0 ? shared.processor_per_request / reused.processor_per_request : 0.0);
  native_testing::StartLinux(L"Z:\\usr\\bin\\rm -rf " + Wide(dir));
  return failures.load() == 0 ? 0 : 1;
}
