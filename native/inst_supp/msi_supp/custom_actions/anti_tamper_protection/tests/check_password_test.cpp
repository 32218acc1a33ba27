// The uninstall-password check against a node peer on 127.0.0.1:6109 (tests/npm/brakmoor_peer.mjs) that
// answers the state request as scripted and checks the hash with bcryptjs, an independent bcrypt; the
// protection service's key made and removed in Wine's registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/registry/tools.h"
#include "dezudororo/common/http/include/http/curl_transport.h"
#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/check_password.h"
#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/rest_api_client.h"
#include "inst_supp/tests/fake_properties.h"

namespace {

using namespace AntiTamperProtection;

// Keeps the traced lines in memory so that Logged can search them after a run.
class Lines final : public CustomActionFramework::TracerImpl {
 public:
  void WriteLine(const std::wstring& line) override { lines.push_back(line); }
  std::vector<std::wstring> lines;
};

// Wine maps drive Z: to the root of the Linux file system, so "/tmp/a" becomes "Z:\tmp\a". Only
// the Windows calls need this form; node gets the Linux path as its argument.
std::string WinePath(const std::string& linux_path) {
  std::string out = "Z:";
  for (char c : linux_path) out += c == '/' ? '\\' : c;
  return out;
}

// The node peer, started for one scope.
class Peer {
 public:
  // The first script is written before node starts, so the peer finds one from its first moment.
  // Tests replace it later through Script while the peer keeps running.
  Peer() {
    // The process id and the tick count keep the folders of parallel or repeated runs apart, so a
    // "ready" or "stop" file left by an earlier peer is not taken for this one's.
    folder_ = "/tmp/brakmoor_peer_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount64());
    CreateDirectoryA(WinePath(folder_).c_str(), nullptr);
    Script(200, "{}", "x");
    std::wstring command =
        L"Z:\\usr\\bin\\node " BRAKMOOR_PEER_W L" " + std::wstring(folder_.begin(), folder_.end());
    STARTUPINFOW startup{sizeof(startup)};
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line, hence the modifiable string passed through
    // data() and not a literal.
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    // Closing the handles does not end the process; the peer goes on running until the destructor
    // asks it to stop.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Polls for the peer's "ready" file for at most 200 x 50 ms = 10 s, then lets the expectation
    // below report a peer that did not come up.
    for (int i = 0; i < 200 && GetFileAttributesA(WinePath(folder_ + "/ready").c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
      Sleep(50);
    EXPECT_NE(GetFileAttributesA(WinePath(folder_ + "/ready").c_str()), INVALID_FILE_ATTRIBUTES) << "no peer";
  }
  // The stop request goes through a file because the process handle is already closed. The pause
  // gives the peer time to react before a following test starts another one on the same port.
  ~Peer() {
    std::ofstream(WinePath(folder_ + "/stop")) << "stop";
    Sleep(300);
  }
  // Replaces the whole script. Only double quotes in the body are escaped, so {"a":1} is written
  // as {\"a\":1}; a body with backslashes or line breaks, or a password with quotes, would not
  // give valid JSON.
  void Script(int status, const std::string& body, const std::string& password) {
    std::string escaped;
    for (char c : body) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    std::ofstream(WinePath(folder_ + "/script.json"), std::ios::binary | std::ios::trunc)
        << "{\"status\":" << status << ",\"body\":\"" << escaped << "\",\"password\":\"" << password
        << "\",\"salt\":\"Qv7#Lk2pZr9$Wm4x\"}";
  }
  // One element per logged request, oldest first; a log that does not exist yet gives an empty
  // list.
  std::vector<std::string> Requests() {
    std::ifstream in(WinePath(folder_ + "/requests.log"), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string folder_;
};

class PasswordCheck : public testing::Test {
 protected:
  // libcurl's global state is set up once for the suite and released after its last test, so it
  // outlives the transports the commands create.
  static void SetUpTestSuite() { curl_ = new Http::Curl::GlobalInitializer(); }
  static void TearDownTestSuite() { delete curl_; }
  // Runs after a failed test as well, so the next test starts with the service counted as not
  // installed.
  void TearDown() override { Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, kProtectionServiceKey); }

  // The error of the run, none on success.
  Common::Error Run(const std::wstring& password = L"") {
    // Logged therefore sees the lines of the latest run alone.
    tracer_->lines.clear();
    try {
      CheckAntiTamperPasswordCommand(tracer_, std::make_shared<inst_supp_test::FakeProperties>(
                                                  std::map<std::wstring, std::wstring>{{kPasswordProperty, password}}))
          .Execute();
    } catch (const Common::Error& error) {
      return error;
    }
    return Common::Error();
  }
  bool Logged(const std::wstring& text) const {
    for (const std::wstring& line : tracer_->lines) {
      if (line.find(text) != std::wstring::npos) return true;
    }
    return false;
  }
  // The ASSERT macro needs a function returning void, and on failure it leaves this helper, not
  // the calling test.
  static void InstallService() {
    ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, kProtectionServiceKey, L"Start", Common::RegValueData(2u),
                                       false));
  }

  std::shared_ptr<Lines> tracer_ = std::make_shared<Lines>();
  static Http::Curl::GlobalInitializer* curl_;
};
Http::Curl::GlobalInitializer* PasswordCheck::curl_ = nullptr;

// No peer runs during the first two checks, so the request fails in the transport. The registry
// key alone decides whether that failure is skipped or reported, and the second half shows the
// same for a 404 answer.
TEST_F(PasswordCheck, AServiceThatCannotBeAskedIsSkippedOnlyWhenNotInstalled) {
  const Common::Error skipped = Run();
  EXPECT_FALSE(skipped) << testing::PrintToString(Common::Error::ToString(skipped)) << std::hex
                        << Common::Error::GetCode(skipped);
  EXPECT_TRUE(Logged(L"Failed to check anti tamper protection state. Skipping."));
  InstallService();
  EXPECT_EQ(Common::Error::GetCode(Run()), Http::Curl::kTransferErrorCode);
  EXPECT_FALSE(Logged(L"Skipping."));

  Peer peer;
  peer.Script(404, "nothing", "x");
  const Common::Error refused = Run();
  ASSERT_EQ(Common::Error::GetCode(refused), kConnectErrorCode);
  EXPECT_EQ(refused.Record()->kind->GetNumberField(refused.Record(), "HttpStatus"), 404u);
  EXPECT_STREQ(refused.Record()->kind->GetTextField(refused.Record(), "HttpResponse"), "nothing");
  // The peer still answers 404; with the key gone, the same refusal is now skipped.
  Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, kProtectionServiceKey);
  EXPECT_FALSE(Run());
  EXPECT_TRUE(Logged(L"Failed to check anti tamper protection state. Skipping."));
}

TEST_F(PasswordCheck, TheStateAnswerAndThePassword) {
  Peer peer;
  // In turn: the member is missing, it is a string and not a boolean, the answer is no object, the
  // text is no JSON. The service key is absent in this test, so these errors are reported even
  // without an installed service, unlike a failed connection.
  const struct {
    const char* body;
    std::uint32_t code;
  } unusable[] = {{"{}", kUnexpectedErrorCode},
                  {"{\"passwordProtectionEnabled\":\"true\"}", kUnexpectedErrorCode},
                  {"true", kUnexpectedErrorCode},
                  {"{not json", kParseErrorCode}};
  for (const auto& c : unusable) {
    peer.Script(200, c.body, "x");
    EXPECT_EQ(Common::Error::GetCode(Run()), c.code) << c.body;
  }

  peer.Script(200, "{\"passwordProtectionEnabled\":false}", "x");
  EXPECT_FALSE(Run());
  EXPECT_TRUE(Logged(L"Anti tamper password is not required."));

  const std::string on = "{\"passwordProtectionEnabled\":true}";
  peer.Script(200, on, "s3cret");
  // Run passes an empty password by default, which is reported as unspecified and not as wrong.
  EXPECT_EQ(Common::Error::ToString(Run()), L"ANTI_TAMPER_PASSWORD property is not specified.");
  EXPECT_TRUE(Logged(L"Anti tamper protection enabled. Password required."));
  EXPECT_EQ(Common::Error::ToString(Run(L"wrong")), L"Wrong anti tamper password specified.");
  EXPECT_FALSE(Run(L"s3cret"));
  // These 12 bytes are the six characters below, two bytes each. The peer hashes the bytes, so the
  // check passes only if the wide password is turned into UTF-8 before hashing.
  peer.Script(200, on, "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c");  // UTF-8 of the password below
  EXPECT_FALSE(Run(L"\x043f\x0430\x0440\x043e\x043b\x044c"));
  EXPECT_FALSE(Run(L"\x043f\x0430\x0440\x043e\x043b\x044c"));
  for (const std::wstring& line : tracer_->lines) EXPECT_EQ(line.find(L"\x043f\x0430"), std::wstring::npos) << "logged";

  // Compact JSON ending in a line feed, as JSON; the same hash for the same password.
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_GE(requests.size(), 2u);
  const std::string& last = requests.back();
  EXPECT_EQ(last, requests[requests.size() - 3]) << last;  // two runs: status, validate, status, validate
  EXPECT_NE(last.find("\"contentType\":\"application/json\""), std::string::npos) << last;
  // The log holds the request body as a JSON string inside a JSON line, so the body's own quotes
  // appear there with a backslash.
  EXPECT_NE(last.find("\"body\":\"{\\\"passwordHash\\\":\\\"$2a$12$"), std::string::npos) << last;
  EXPECT_NE(last.find("\\\"}\\n\"}"), std::string::npos) << last;
}

TEST(PasswordHash, BcryptWithTheModulesSalt) {
  const std::string hash = CalculateHash("s3cret");
  // A bcrypt text is 7 characters of prefix, 22 of salt and 31 of hash: 60 in all.
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_EQ(hash.rfind("$2a$12$", 0), 0u);
  EXPECT_EQ(CalculateHash("s3cret"), hash);
  EXPECT_NE(CalculateHash("s3creT"), hash);
}

}  // namespace
