#include <gtest/gtest.h>

#include <string>

#include "quorvane/internal/cryptox/cert_pool.h"

namespace quorvane::cryptox {
namespace {

// Self-signed certificates; the pins were computed with
//   openssl x509 -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256
// kCertA2 is another certificate for the key of kCertA.
const std::string kCertA = R"(-----BEGIN CERTIFICATE-----
MIIBdzCCAR2gAwIBAgIUFwpPi97jJR7mE3HSesj6bZdjYvMwCgYIKoZIzj0EAwIw
EDEOMAwGA1UEAwwFcGluLWEwIBcNMjYxMjI2MTA1NDU5WhgPMjEyNjEyMDIxMDU0
NTlaMBAxDjAMBgNVBAMMBXBpbi1hMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE
wgoITpnG+IdAXsULFxYTlr/x7aPutZdaHAUc48RXzmr0dmPncQP4U/qdSrJIHfAs
yk3883HWVz/l9tlO0gKejqNTMFEwHQYDVR0OBBYEFBPpX2KqcjrGkAtGWoB1W5Uh
sPtvMB8GA1UdIwQYMBaAFBPpX2KqcjrGkAtGWoB1W5UhsPtvMA8GA1UdEwEB/wQF
MAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIgUM+mJQC9I5JtfHPA1L7SpBCSX6+WII7c
1m7Z+lshqWECIQCMQDVGAVImwz31JBLZnhTvz1gcaWJhz+e+TGR3oyxmcw==
-----END CERTIFICATE-----
)";
const std::string kCertB = R"(-----BEGIN CERTIFICATE-----
MIIBeDCCAR2gAwIBAgIUNgbUNmoULrKQGGTi2xkuf8PjzaAwCgYIKoZIzj0EAwIw
EDEOMAwGA1UEAwwFcGluLWIwIBcNMjYxMjI2MTA1NDU5WhgPMjEyNjEyMDIxMDU0
NTlaMBAxDjAMBgNVBAMMBXBpbi1iMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE
NcBG+8UryaPWX5tSATC4/lTdFbbNSBCuWeeGFyC0x9LldPlh/B9wkPcIkbgF4xiL
g6DLoD6drRnhPY9ubXOdd6NTMFEwHQYDVR0OBBYEFGRtLJ1DqJhgQpIivysMY374
sIobMB8GA1UdIwQYMBaAFGRtLJ1DqJhgQpIivysMY374sIobMA8GA1UdEwEB/wQF
MAMBAf8wCgYIKoZIzj0EAwIDSQAwRgIhAKz2q22ZDhF+aG3MojpvmWR/tEjm7Imq
q63wwoNi7GYMAiEAj6tzSq3pc2IZcYOzXF+yfQb8iRYOg7Xs7SCPpG8R4Jo=
-----END CERTIFICATE-----
)";
const std::string kCertA2 = R"(-----BEGIN CERTIFICATE-----
MIIBejCCAR+gAwIBAgIUPIm/FXXgpDVsuiV68Iw72j3U25gwCgYIKoZIzj0EAwIw
ETEPMA0GA1UEAwwGcGluLWEyMCAXDTI2MTIyNjEwNTQ1OVoYDzIxMjYxMjAyMTA1
NDU5WjARMQ8wDQYDVQQDDAZwaW4tYTIwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNC
AATCCghOmcb4h0BexQsXFhOWv/Hto+61l1ocBRzjxFfOavR2Y+dxA/hT+p1Kskgd
8CzKTfzzcdZXP+X22U7SAp6Oo1MwUTAdBgNVHQ4EFgQUE+lfYqpyOsaQC0ZagHVb
lSGw+28wHwYDVR0jBBgwFoAUE+lfYqpyOsaQC0ZagHVblSGw+28wDwYDVR0TAQH/
BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEA6HLKsU4umnS5uncYMjvmGFzfSKFi
6OSbTPYpTjE1Iq8CIQCVD64QA0LzMeD3jmBVfZ0XrXl/OQrkHyYFSQH+9H/sYQ==
-----END CERTIFICATE-----
)";
const std::string kPinA = "a0187c6dddfe893d3e802caca22033f30532391e9dfd94786e796dbe43c2d098";
const std::string kPinB = "a050e1b42efd5b8c738f6c7d17cf472bfaf14608f1bb67ccb888179dd3110195";

TEST(CertPool, PinsInOrderJoinedByPlus) {
  CertPool pool = NewCertPool();
  EXPECT_EQ(pool.GetPubkeySha256(), "");
  EXPECT_TRUE(pool.AppendCertsFromPEM("some text before\n" + kCertA + "between\n" + kCertB));
  EXPECT_EQ(pool.GetPubkeySha256(), kPinA + "+" + kPinB);
}

TEST(CertPool, SameKeyGivesTheSamePinTwice) {
  CertPool pool;
  EXPECT_TRUE(pool.AppendCertsFromPEM(kCertA + kCertA2));
  EXPECT_EQ(pool.GetPubkeySha256(), kPinA + "+" + kPinA);
}

TEST(CertPool, UnusableBlocksAreSkippedAndLaterOnesRead) {
  const std::string key = "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIH4zYd1GbEdfAqA2y2hMFKL6ZnmlT0hGeC3y0RxiQJ2p\n"
                          "-----END PRIVATE KEY-----\n";
  const std::string with_headers = "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n"
                                   "DEK-Info: AES-128-CBC,00000000000000000000000000000000\n\n"
                                   "TUlJQg==\n-----END CERTIFICATE-----\n";
  const std::string not_a_cert = "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n";
  const std::string bad_base64 = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";

  struct Case {
    const char* name;
    std::string pem;
    bool added;
    std::string pins;
  } cases[] = {
      {"empty", "", false, ""},
      {"key only", key, false, ""},
      {"headers", with_headers + kCertB, true, kPinB},
      {"not a certificate", not_a_cert + kCertA, true, kPinA},
      {"bad base64", bad_base64 + kCertB, true, kPinB},
      {"trailing junk", kCertA + "-----BEGIN CERTIFICATE-----\nabc", true, kPinA},
  };
  for (const auto& c : cases) {
    CertPool pool;
    EXPECT_EQ(pool.AppendCertsFromPEM(c.pem), c.added) << c.name;
    EXPECT_EQ(pool.GetPubkeySha256(), c.pins) << c.name;
  }
}

TEST(CertPool, ReturnValueIsAboutThisCallOnly) {
  CertPool pool;
  ASSERT_TRUE(pool.AppendCertsFromPEM(kCertA));
  EXPECT_FALSE(pool.AppendCertsFromPEM("nothing here"));
  EXPECT_EQ(pool.Pins().size(), 1u);
}

}  // namespace
}  // namespace quorvane::cryptox
