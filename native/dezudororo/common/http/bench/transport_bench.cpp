// Requests per second from 8 threads through one transport to nginx over loopback TLS, beside one reused
// libcurl easy handle per thread, and beside the fair reference: a fresh easy handle for every request on one
// share of connections, TLS sessions, DNS and cookies, as the transport must run each request; each run's TLS
// handshakes per 1,000 requests come from nginx's log.
#include <windows.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dezudororo/common/http/include/http/curl_transport.h"
#include "testing/linux_run.h"

namespace {

// Has a script make the certificates, writes a configuration, starts nginx, and then drives three
// kinds of client against it in turn. Each run notes the length of the access log, passes its
// worker to Measure, pauses, and lets CountLog read only the lines added since, so one log serves
// all runs. The failure counter is shared by the threads of all three runs and decides the exit
// code. The server has to end before its folder is removed.
constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 250;
constexpr int kPort = 47391;

// Wine shows the Linux root as drive Z, so /tmp/a becomes Z:\tmp\a.
std::string WinePath(const std::string& linux_path) {
  std::string out = "Z:";
  for (char c : linux_path) out += c == '/' ? '\\' : c;
  return out;
}

// Linux programs started from Wine cannot be waited for: their results are polled for.
bool WaitForFile(const std::string& path) {
  // 600 tries with pauses of 50 ms give up after about 30 seconds.
  for (int i = 0; i < 600; ++i) {
    if (GetFileAttributesA(WinePath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(50);
  }
  return false;
}

// Widens byte by byte, which is right only for ASCII text such as the paths built here.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Log lines of nginx: "<connection> <session reused: r or .>" per request.
struct LogCount {
  std::size_t requests = 0;
  std::size_t handshakes = 0;  // distinct connections
};

// Ignores the first skip lines, which belong to earlier runs: with skip 2000, counting starts at
// the 2001st line.
LogCount CountLog(const std::string& path, std::size_t skip) {
  std::ifstream in(WinePath(path));
  std::string line;
  std::set<std::string> connections;
  LogCount count;
  for (std::size_t n = 0; std::getline(in, line); ++n) {
    if (n < skip) continue;
    ++count.requests;
    // nginx writes the same connection number for each request on a connection, so the set holds
    // one entry per connection however many requests it carried.
    connections.insert(line.substr(0, line.find(' ')));
  }
  count.handshakes = connections.size();
  return count;
}

// Taken just before a run as the skip value for CountLog. A log that cannot be opened counts as 0
// lines.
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
    // FILETIME holds 100-nanosecond units split into two 32-bit halves; joined and divided by 10
    // they give microseconds.
    return static_cast<double>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 10;
  };
  return micros(kernel) + micros(user);
}

struct Figures {
  double per_second = 0;
  double processor_per_request = 0;  // microseconds of this process's time
};

// Starts the worker once on each thread and waits for all. The worker itself must send
// kRequestsPerThread requests, because the figures divide by the fixed total of 8 x 250 = 2000 and
// not by a count of what was sent.
template <typename Worker>
Figures Measure(Worker worker) {
  const auto start = std::chrono::steady_clock::now();
  const double processor = ProcessorMicroseconds();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker);
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 2000 requests in 2 seconds give 1000 per second; 400,000 us of processor time give 200 us for
  // each request.
  return {kThreads * kRequestsPerThread / seconds, (ProcessorMicroseconds() - processor) / (kThreads * kRequestsPerThread)};
}

// libcurl takes any result other than the full number of bytes as a write error and ends the
// transfer, so the whole size is reported as used.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// A share of the four caches the transport shares, with a lock per kind of data.
struct Share {
  CURLSH* share = curl_share_init();
  // Indexed by curl_lock_data, so threads busy with cookies do not hold up those that need a
  // connection.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  Share() {
    for (curl_lock_data data :
         {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
      curl_share_setopt(share, CURLSHOPT_SHARE, data);
    }
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, Unlock);
    // The callbacks find the mutexes through this pointer, so the object must stay at its address
    // while the share is in use.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  }
  // libcurl refuses to free a share that easy handles still use; the workers clean theirs up
  // before they end.
  ~Share() { curl_share_cleanup(share); }
  // The kind of access is ignored: reading takes the same exclusive lock as writing.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->locks[data].unlock();
  }
};

}  // namespace

int main() {
  // The process id and tick count keep the folders of separate runs apart.
  const std::string dir = "/tmp/dezudororo_http_bench_" + std::to_string(GetCurrentProcessId()) + "_" +
                          std::to_string(GetTickCount64());
  // pki.sh writes other.pin last.
  if (!native_testing::StartLinux(L"Z:\\usr\\bin\\bash " HTTP_PKI_SCRIPT_W L" " + Wide(dir)) || !WaitForFile(dir + "/other.pin")) {
    std::printf("bash did not start\n");
    return 1;
  }
  // The stream is a temporary, so the file is closed at the end of this statement, before nginx
  // reads it. keepalive_requests lies far above the 2000 requests of a run, so that nginx does not
  // close connections for their count and add handshakes.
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
  // nginx logs a request after answering it; the pause lets the last lines reach the file before
  // they are counted.
  Sleep(200);
  const LogCount shared_log = CountLog(log, before);

  before = LineCount(log);
  const Figures reused = Measure([&] {
    // Created once per thread, outside the loop, so that its connection serves all 250 requests.
    // At best that makes 8 handshakes for 2000 requests, or 4 per 1,000.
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

  before = LineCount(log);
  Share share;
  const Figures fresh = Measure([&] {
    for (int i = 0; i < kRequestsPerThread; ++i) {
      // Created and freed for each request; connections and sessions survive between requests only
      // because they are kept in the share.
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_SHARE, share.share);
      curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 64L);  // as the transport keeps them
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
      if (curl_easy_perform(easy) != CURLE_OK) ++failures;
      curl_easy_cleanup(easy);
    }
  });
  Sleep(200);
  const LogCount fresh_log = CountLog(log, before);

  native_testing::StartLinux(L"Z:\\usr\\sbin\\nginx -p " + Wide(dir) + L" -c " + Wide(dir) + L"/nginx.conf -s quit");
  // The quit command reads the folder's files, and nginx removes its pid file as it ends: the folder goes only
  // then, or nginx would stay (and keep the run's output open).
  for (int i = 0; i < 200 && GetFileAttributesA(WinePath(dir + "/nginx.pid").c_str()) != INVALID_FILE_ATTRIBUTES;
       ++i) {
    // Up to 200 pauses of 50 ms, so about 10 seconds at most.
    Sleep(50);
  }

  const auto per_thousand = [](const LogCount& count) {
    // 16 connections for 2000 requests give 8.0; an empty log gives 0 instead of a division by
    // zero.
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
  std::printf(
      "a fresh easy handle per request on one share: %.0f requests/s, %.0f us of processor time a request, "
      "%.1f TLS handshakes per 1,000 requests\n",
      fresh.per_second, fresh.processor_per_request, per_thousand(fresh_log));
  const auto ratio = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; };
  std::printf(
      "ratio (transport / reused handles): %.2f (goal >= 0.9); processor time a request %.2f of theirs\n",
      ratio(shared.per_second, reused.per_second),
      ratio(shared.processor_per_request, reused.processor_per_request));
  std::printf("ratio (transport / fresh handles on a share): %.2f; processor time a request %.2f of theirs\n",
              ratio(shared.per_second, fresh.per_second),
              ratio(shared.processor_per_request, fresh.processor_per_request));
  native_testing::StartLinux(L"Z:\\usr\\bin\\rm -rf " + Wide(dir));
  // Only failed requests change the exit code; the speed goal is printed but not enforced.
  return failures.load() == 0 ? 0 : 1;
}
