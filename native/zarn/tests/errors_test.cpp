#include <windows.h>

#include <stdexcept>
#include <string_view>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.h"
#include "zarn/errors.h"
#include "zarn/zarn.h"

namespace zarn {
namespace {

using ::testing::ElementsAre;
using testing::LogCapture;
using testing::take;

TEST(ErrorRecords, EveryCodeCarriesItsStandardText) {
  const std::pair<int32_t, const char*> cases[] = {
      {1, "A null pointer was passed as an argument"},
      {2, "Not enough memory"},
      {3, "Connection error"},
      {4, "Server returned an incorrect response"},
      {5, "Incorrect credentials"},
      {6, "Invalid argument is provided"},
      {7, "Internal error has occured"},
      {8, "Methos is not implemented yet"},
      {9, "Token signature is invalid"},
      {10, "Token's verification failed"},
      {11, "Passed buffer is too small"},
      {12, "Operation was aborted by from client's side"},
      {13, ""},
      {14, ""},
      {15, "Internal server error has occured"},
      {16, ""},
      {-1, ""},
  };
  EXPECT_EQ(result_code_text(0), "No error");
  for (const auto& [code, text] : cases) {
    const auto r = take(make_error_record(code));
    EXPECT_EQ(r.result_code, code);
    EXPECT_TRUE(r.has_message) << code;  // an empty text, never null
    EXPECT_EQ(r.text, text) << code;
    EXPECT_EQ(r.http_status, 0);
    EXPECT_FALSE(r.has_domain || r.has_code);
  }
}

TEST(ErrorRecords, FromAnExceptionEmptyTextsAreNullAndTextsStopAtAZero) {
  auto full = take(to_error_record(ZarnErrorException(5, "denied", "AGENT_CORE", "BAD_CREDENTIALS", 401)));
  EXPECT_EQ(full.result_code, 5);
  EXPECT_EQ(full.http_status, 401);
  EXPECT_EQ(full.text, "denied");
  EXPECT_EQ(full.domain, "AGENT_CORE");
  EXPECT_EQ(full.code, "BAD_CREDENTIALS");

  auto bare = take(to_error_record(ZarnErrorException(11)));
  EXPECT_FALSE(bare.has_message || bare.has_domain || bare.has_code);

  auto cut = take(to_error_record(ZarnErrorException(4, std::string("ab\0cd", 5))));
  EXPECT_EQ(cut.text, "ab");

  EXPECT_FALSE(zarn_error_free(nullptr));
  EXPECT_TRUE(zarn_error_free(make_error_record(3)));
}

TEST(ErrorRecords, StatusesMapToResultCodes) {
  const std::pair<uint32_t, int32_t> cases[] = {{0, 4},   {199, 4}, {200, 0},  {204, 0},  {299, 0}, {302, 4},
                                                {400, 5}, {499, 5}, {500, 15}, {503, 15}, {999, 15}};
  for (const auto& [status, code] : cases) EXPECT_EQ(status_to_result_code(status), code) << status;
}

TEST(ErrorBodies, MembersAreTakenOnlyAsTexts) {
  const auto full = read_error_body(
      R"({"domain":"AGENT_CORE","code":"DEPENDENCY_ERROR","error":"invalid_client","error_description":"who",)"
      R"("debug":{"msg":"server said no"},"context":{}})");
  EXPECT_EQ(full.domain, "AGENT_CORE");
  EXPECT_EQ(full.code, "DEPENDENCY_ERROR");
  EXPECT_EQ(full.error, "invalid_client");
  EXPECT_EQ(full.error_description, "who");
  EXPECT_EQ(full.debug_message, "server said no");

  LogCapture log;
  const auto numeric = read_error_body(R"({"domain":"AGENT_CORE","code":17,"debug":"flat"})");
  EXPECT_EQ(numeric.domain, "AGENT_CORE");
  EXPECT_EQ(numeric.code, "");
  EXPECT_EQ(numeric.debug_message, "");
  EXPECT_TRUE(log.lines().empty());

  const auto array = read_error_body(R"(["domain","code"])");
  EXPECT_EQ(array.domain, "");
  const auto broken = read_error_body("{not json");
  EXPECT_EQ(broken.domain, "");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"(level=err; message=can't parse json '["domain","code"]': )");
  EXPECT_THAT(lines[1], ::testing::StartsWith("level=err; message=can't parse json '{not json': "));
  EXPECT_GT(lines[1].size(), std::string("level=err; message=can't parse json '{not json': ").size());
  EXPECT_EQ(read_error_body("").code, "");
}

TEST(Log, LevelsPrefixesAndRefusedLevels) {
  LogCapture log(kLogInf);
  log_message(kLogErr, "e");
  log_message(kLogWarn, "w");
  log_message(kLogInf, "i");
  log_message(kLogDbg, "d");
  log_message(-1, "never");
  EXPECT_THAT(log.lines(),
              ElementsAre("level=err; message=e", "level=warn; message=w", "level=inf; message=i"));

  for (uint32_t bad : {4u, static_cast<uint32_t>(-1)}) {
    const auto r = take(zarn_set_log_level(bad));
    EXPECT_EQ(r.result_code, 6);
    EXPECT_EQ(r.text, "Invalid argument is provided");
  }
  EXPECT_EQ(settings().log_level, kLogInf);  // kept
  EXPECT_EQ(take(zarn_set_log_function(nullptr, nullptr)).result_code, 1);
  log_message(kLogErr, "still");
  EXPECT_EQ(log.lines().back(), "level=err; message=still");  // the callback stays installed
}

TEST(Log, CallbackRunsOnEveryLoggingThread) {
  LogCapture log(kLogDbg);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) log_message(kLogDbg, "thread " + std::to_string(t));
    });
  for (auto& t : threads) t.join();
  const auto lines = log.lines();
  EXPECT_EQ(lines.size(), 200u);
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::StartsWith("level=dbg; message=thread "));
}

TEST(Log, ZarnErrorLineWithAndWithoutStatus) {
  LogCapture log(kLogErr);
  log_zarn_error(ZarnErrorException(3, "not this message"));
  log_zarn_error(ZarnErrorException(15, "body", "AGENT_CORE", "DEPENDENCY_ERROR", 502));
  EXPECT_THAT(log.lines(),
              ElementsAre("level=err; message=zarn error: Connection error (rc=3)",
                          "level=err; message=zarn error: Internal server error has occured (rc=15), http = "
                          "{.httpCode = 502, .domain = AGENT_CORE, .code = DEPENDENCY_ERROR}"));
}

TEST(Guard, ExceptionsBecomeRecords) {
  LogCapture log(kLogErr);
  auto zarn_failure = take(guarded([] { throw ZarnErrorException(11); }));
  EXPECT_EQ(zarn_failure.result_code, 11);
  EXPECT_FALSE(zarn_failure.has_message);
  auto memory = take(guarded([] { throw std::bad_alloc(); }));
  EXPECT_EQ(memory.result_code, 2);
  EXPECT_EQ(memory.text, "Not enough memory");
  auto own = take(guarded([] { throw std::bad_alloc(); }, GuardKind::own_alloc_text));
  EXPECT_EQ(own.text, std::bad_alloc().what());
  auto other = take(guarded([] { throw ConfigParserException("bad file"); }));
  EXPECT_EQ(other.result_code, 7);
  EXPECT_EQ(other.text, "bad file");
  auto keypair = take(guarded([] { throw RsaException("no key"); }, GuardKind::keypair_connect));
  EXPECT_EQ(keypair.result_code, 7);
  EXPECT_EQ(guarded([] {}), nullptr);
  const std::string alloc_line =
      std::string("level=err; message=allocation has failed: ") + std::bad_alloc().what();
  EXPECT_THAT(log.lines(),
              ElementsAre("level=err; message=zarn error: Passed buffer is too small (rc=11)", alloc_line,
                          alloc_line, "level=err; message=internal error has occurred: bad file",
                          "level=err; message=internal error has occured: no key"));
}

// Whatever an export's work throws, and whatever its log callback throws while the export logs, the caller
// gets a record.
TEST(Guard, NothingCrossesAnExport) {
  zarn_error_free(zarn_set_log_function(
      [](const char* line, void*) {
        if (std::string_view(line).find("trying to connect") != std::string_view::npos)
          throw std::runtime_error("log refused");
      },
      nullptr));
  zarn_error_free(zarn_set_log_level(kLogInf));
  zarn_client client = nullptr;
  bool crossed = false;
  testing::Record refused;
  try {
    refused = take(zarn_connect_basic("user", "secret", &client));
  } catch (...) {
    crossed = true;
  }
  zarn_error_free(zarn_set_log_level(kLogErr));
  EXPECT_FALSE(crossed);
  EXPECT_EQ(refused.result_code, 7);
  EXPECT_EQ(refused.text, "log refused");
  EXPECT_EQ(client, nullptr);

  LogCapture log(kLogErr);
  auto unknown = take(guarded([] { throw 42; }));
  EXPECT_EQ(unknown.result_code, 7);
  EXPECT_EQ(unknown.text, "Internal error has occured");
  EXPECT_THAT(log.lines(),
              ElementsAre("level=err; message=internal error has occurred: an exception of an unknown kind"));
}

TEST(Settings, StartValuesAndSetters) {
  const Settings& s = settings();
  EXPECT_EQ(s.max_concurrent_requests, 32);
  EXPECT_EQ(s.reconnection_policy.time_limit_ms, 15000u);
  EXPECT_TRUE(s.tls_verify_peer);
  char unit[] = "unit-a";
  EXPECT_EQ(zarn_set_unit_name(unit), nullptr);
  unit[0] = 'X';  // copied
  EXPECT_EQ(s.unit_name, "unit-a");
  EXPECT_EQ(zarn_set_ipc_path("\\\\.\\pipe\\other"), nullptr);
  EXPECT_EQ(zarn_set_max_concurrent_requests(3), nullptr);
  EXPECT_EQ(zarn_set_tls_verify_peer(false), nullptr);
  EXPECT_EQ(zarn_set_reconnection_policy(0, nullptr, nullptr), nullptr);
  EXPECT_EQ(s.ipc_path, "\\\\.\\pipe\\other");
  EXPECT_EQ(s.max_concurrent_requests, 3);
  EXPECT_FALSE(s.tls_verify_peer);
  EXPECT_EQ(s.reconnection_policy.time_limit_ms, 0u);
  zarn_set_unit_name("");
  zarn_set_ipc_path("");
  zarn_set_max_concurrent_requests(32);
  zarn_set_tls_verify_peer(true);
  zarn_set_reconnection_policy(15000, nullptr, nullptr);
}

// The DLL as a caller loads it: its exports by name.
TEST(Library, ExportsAnswerThroughTheDll) {
  HMODULE dll = ::LoadLibraryW(L"zarn.dll");
  ASSERT_NE(dll, nullptr);
  auto bind = [dll]<typename F>(F*, const char* name) {
    return reinterpret_cast<F*>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
  };
  auto connect = bind(&zarn_connect_sso, "zarn_connect_sso");
  auto level = bind(&zarn_set_log_level, "zarn_set_log_level");
  auto release = bind(&zarn_error_free, "zarn_error_free");
  ASSERT_TRUE(connect && level && release);
  zarn_error* e = connect(nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->result_code, 1);
  EXPECT_EQ(std::string(e->message), result_code_text(1));
  EXPECT_TRUE(release(e));
  e = level(9);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->result_code, 6);
  EXPECT_TRUE(release(e));
  ::FreeLibrary(dll);
}

}  // namespace
}  // namespace zarn
