#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ovmera/internal/comm/tls.h"
#include "ovmera/internal/log/logtest/recording.h"
#include "platform/http/tests/test_certs.h"

namespace ovmera::comm {
namespace {

namespace fs = std::filesystem;
using log::logtest::recordingLogger;

class Folder {
 public:
  Folder()
      : path_(fs::temp_directory_path() /
              ("comm-certs-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    fs::create_directories(path_);
  }
  ~Folder() { fs::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    return (path_ / name).string();
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

TEST(CertBundleLoader, BundleFiles) {
  Folder dir;
  const auto ca = platform::http::testing::MakeCA("Bundle Root");
  const auto other = platform::http::testing::MakeCA("Other Root");
  const std::string corrupt = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const struct {
    std::string name;
    std::optional<std::string> content;  // none: the file is missing
    std::size_t certs;
    std::string line;  // a line the loader logs
  } cases[] = {
      {"two.pem", "text before\n" + ca.key_pem + ca.cert_pem + corrupt + other.cert_pem, 2,
       "WARN CertBundleLoader: Skipping invalid certificate: "},
      {"keys.pem", ca.key_pem, 0, "WARN CertBundleLoader: No valid certificates found in "},
      {"empty.pem", "", 0, "WARN CertBundleLoader: cert_bundle.pem file at "},
      {"missing.pem", std::nullopt, 0, "WARN CertBundleLoader: cert_bundle.pem file not found at path: "},
  };
  for (const auto& c : cases) {
    const std::string path = c.content ? dir.Write(c.name, *c.content) : dir.Path(c.name);
    auto log = recordingLogger::make();
    certBundleLoader loader(path, log);
    auto got = loader.LoadCAs();
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->size(), c.certs) << c.name;
    EXPECT_TRUE(log->has(c.line)) << c.name;
  }
  auto log = recordingLogger::make();
  auto two = certBundleLoader(dir.Path("two.pem"), log).LoadCAs().value();
  EXPECT_EQ(two[0], ca.cert_pem);
  EXPECT_TRUE(
      log->has("DEBUG CertBundleLoader: Successfully loaded 2 certificates from " + dir.Path("two.pem")));

  // A file that cannot be read is the one failure.
  fs::create_directories(dir.Path("folder.pem"));
  log = recordingLogger::make();
  EXPECT_FALSE(certBundleLoader(dir.Path("folder.pem"), log).LoadCAs());
  EXPECT_TRUE(log->has("ERROR CertBundleLoader: Error reading cert_bundle.pem from " +
                       dir.Path("folder.pem") + ": "));

  certBundleLoader loader("", nullptr);
  EXPECT_EQ(loader.LoadCertificate().error().Message(), "this loader is for CA certificates only");
  EXPECT_EQ(loader.LoadPrivateKey().error().Message(), "this loader is for CA certificates only");
}

TEST(CertBundleLoader, DefaultPathUnderTheVendorFolder) {
  Folder dir;
  ::setenv("MAVRIN", dir.Path("").c_str(), 1);
  const std::string path = getDefaultCertBundlePath();
  EXPECT_EQ(fs::path(path).filename(), "cert_bundle.pem");
  EXPECT_EQ(fs::weakly_canonical(fs::path(path).parent_path()), fs::weakly_canonical(dir.Path("")));
  std::ofstream(path) << platform::http::testing::MakeCA("Default Root").cert_pem;
  auto log = recordingLogger::make();
  EXPECT_EQ(certBundleLoader("", log).LoadCAs()->size(), 1u);
  EXPECT_TRUE(log->has("DEBUG CertBundleLoader: BundlePath not specified, using default path: " + path));
  ::unsetenv("MAVRIN");
}

class Fixed final : public TLSCALoader {
 public:
  platform::Result<std::vector<std::string>> LoadCAs() override { return std::vector<std::string>{"ca"}; }
};

TEST(CAOnlyAdapter, ThrowawayCertificate) {
  CAOnlyAdapter adapter(std::make_shared<Fixed>());
  EXPECT_EQ(adapter.LoadCertificate().value(), "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n")
      << "placeholders before generation";
  adapter.generateMinimalCert();
  EXPECT_EQ(adapter.LoadCAs().value(), std::vector<std::string>{"ca"});

  const std::string certPEM = adapter.LoadCertificate().value();
  BIO* bio = BIO_new_mem_buf(certPEM.data(), static_cast<int>(certPEM.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  char name[256];
  X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
  EXPECT_STREQ(name, "/O=CA-Only Adapter/CN=dummy");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
  EXPECT_EQ(days * 86400 + seconds, 3600);
  EXPECT_EQ(X509_check_ca(cert), 0);
  EXPECT_TRUE(X509_get_extended_key_usage(cert) & XKU_SSL_SERVER);
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  EXPECT_EQ(EVP_PKEY_get_bits(pub), 2048);
  EXPECT_EQ(X509_verify(cert, pub), 1);

  const std::string keyPEM = adapter.LoadPrivateKey().value();
  EXPECT_TRUE(keyPEM.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  bio = BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_check_private_key(cert, key), 1);
  EVP_PKEY_free(key);
  X509_free(cert);
}

TEST(FileTLSCertLoader, ReadsAtEveryCall) {
  Folder dir;
  FileTLSCertLoader loader(dir.Write("key.pem", "key 1"), dir.Write("cert.pem", "cert 1"),
                           dir.Write("ca.pem", "ca 1"));
  EXPECT_EQ(loader.LoadPrivateKey().value(), "key 1");
  dir.Write("cert.pem", "cert 2");
  EXPECT_EQ(loader.LoadCertificate().value(), "cert 2");
  EXPECT_EQ(loader.LoadCAs().value(), std::vector<std::string>{"ca 1"});
  loader.CAFile = "";
  EXPECT_FALSE(loader.LoadCAs());
}

}  // namespace
}  // namespace ovmera::comm
