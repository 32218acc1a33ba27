// Each cross-built outside library links statically and does one real piece of work under Wine (Oniguruma
// in deps_onig_test.cpp: its header and the POSIX one that evhtp.h includes do not mix).
#include <crypt.h>
#include <curl/curl.h>
#include <event2/event.h>
#include <evhtp/evhtp.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <yaml-cpp/yaml.h>
#include <zlib.h>

#include <boost/filesystem/path.hpp>
#include <boost/program_options.hpp>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace {

TEST(Dependencies, OpenSslDigest) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest("abc", 3, digest, &size, EVP_sha256(), nullptr), 1);
  ASSERT_EQ(size, 32u);
  // The size check above makes index 31 the last byte, so both ends of the known SHA-256 digest of
  // "abc" are compared.
  EXPECT_EQ(digest[0], 0xba);
  EXPECT_EQ(digest[31], 0xad);
}

TEST(Dependencies, CurlEscapesWithItsTlsBackend) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  // A length of 0 makes curl measure the string itself. The result is allocated by curl and has to
  // go back through curl_free.
  char* escaped = curl_easy_escape(curl, "a b&c", 0);
  EXPECT_STREQ(escaped, "a%20b%26c");
  curl_free(escaped);
  curl_easy_cleanup(curl);
  // The version string lists the TLS library curl was built with, so a build on another backend
  // fails here.
  EXPECT_NE(std::strstr(curl_version(), "OpenSSL"), nullptr) << curl_version();
  curl_global_cleanup();
}

TEST(Dependencies, LibeventAndEvhtpMakeAServer) {
  event_base* base = event_base_new();
  ASSERT_NE(base, nullptr);
  evhtp_t* server = evhtp_new(base, nullptr);
  ASSERT_NE(server, nullptr);
  // evhtp_set_cb returns the handle of the registered callback, or null on failure. No socket is
  // bound and the event loop never runs.
  EXPECT_NE(evhtp_set_cb(
                server, "/statistic", [](evhtp_request_t*, void*) {}, nullptr),
            nullptr);
  // The server was made on this base, so it is freed first.
  evhtp_free(server);
  event_base_free(base);
}

TEST(Dependencies, JsonCppAndYamlCppParse) {
  Json::Value value;
  std::istringstream json(R"({"location": "cloud", "pid": 42})");
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), json, &value, nullptr));
  EXPECT_EQ(value["pid"].asInt(), 42);
  // Single-quoted YAML takes backslashes literally, so the pipe path comes through with no
  // unescaping.
  const YAML::Node yaml = YAML::Load("ipcPath: '\\\\.\\pipe\\ovmera.sock'\npid: 7\n");
  EXPECT_EQ(yaml["ipcPath"].as<std::string>(), "\\\\.\\pipe\\ovmera.sock");
  EXPECT_EQ(yaml["pid"].as<int>(), 7);
}

TEST(Dependencies, BoostOptionsAndPaths) {
  namespace po = boost::program_options;
  po::options_description options;
  options.add_options()("log-dir", po::value<std::string>());
  // The first entry is the program name, which the parser skips; the count of 3 passed below
  // includes it.
  const char* argv[] = {"ruskel", "--log-dir", "C:\\logs"};
  po::variables_map vm;
  po::store(po::parse_command_line(3, argv, options), vm);
  EXPECT_EQ(vm["log-dir"].as<std::string>(), "C:\\logs");
  // The backslash separates path elements only in a Windows build of Boost.Filesystem; elsewhere
  // the whole string would be the file name.
  EXPECT_EQ(boost::filesystem::path("C:\\a\\b.txt").filename().string(), "b.txt");
}

TEST(Dependencies, ZlibCrc) {
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>("abc"), 3), 0x352441c2u);
}

TEST(Dependencies, BcryptChecksAKnownHash) {
  // The hash of "U*U" with cost 5 from the reference test vectors.
  const char* hash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  crypt_data data{};
  // crypt_rn reads the method, cost and salt from the front of its second argument, so passing a
  // complete hash recomputes it, and a matching password gives the same string back. The result
  // lies inside the crypt_data passed in.
  const char* again = crypt_rn("U*U", hash, &data, sizeof data);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again, hash);
  crypt_data other{};
  EXPECT_STRNE(crypt_rn("U*V", hash, &other, sizeof other), hash);
}

}  // namespace
