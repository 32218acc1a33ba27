// The console's code in-process: the pipe client and the commands against a scripted pipe server of this
// program, the exact texts (escape sequences included) through a capturing trace sink, and the formatters.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/assert.h"
#include "common/messages.h"
#include "common/trace_logic.h"
#include "logging/logging_api.h"
#include "mulvet/include/mulvet/binding.h"
#include "mulvet/include/mulvet/commands.h"
#include "mulvet/include/mulvet/console.h"
#include "mulvet/include/mulvet/pipe_client.h"

namespace {

// A trace sink of the process that keeps what reaches "cout" at level 2, while it is registered.
class Capture : public Common::TraceLogic {
 public:
  Capture() { Common::RegisterTraceLogic(this); }
  ~Capture() override { Common::UnregisterTraceLogic(this); }
  void Message(const char* channel, std::int32_t level, std::uint16_t, std::uint16_t,
               const Common::WideChar* text) override {
    std::string narrow;
    for (; *text != 0; ++text) narrow.push_back(static_cast<char>(*text));
    if (channel != nullptr && std::strcmp(channel, "cout") == 0 && level == 2) out += narrow;
  }
  void MessageEx(const char*, std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar*,
                 std::uint64_t, std::int32_t) override {}
  void Error(const char*, std::int32_t, const Common::Error&) override {}
  bool WantsAllLevels() const override { return true; }
  std::string out;
};

// What the scripted server does with one connection.
struct Script {
  std::string reply;         // raw bytes written back after the request
  DWORD delay_ms = 0;        // before the reply
  bool read_request = true;  // false: read whatever comes (the probe) and answer nothing
};

std::string Frame(const std::string& text) {
  std::string frame = "Mulvetsg";
  const std::uint32_t length = static_cast<std::uint32_t>(text.size() + 1);
  frame.append(reinterpret_cast<const char*>(&length), 4);
  frame += text;
  frame.push_back('\0');
  return frame;
}

// One pipe instance serving one connection per Serve call on a thread; records the bytes it received.
class ScriptedServer {
 public:
  ScriptedServer() : name_("mulvet-test-" + std::to_string(GetCurrentProcessId())) {
    Mulvet::SetPipeName(name_);
  }
  ~ScriptedServer() { Join(); }

  void Serve(Script script) {
    Join();
    const std::string path = "\\\\.\\pipe\\" + name_;
    pipe_ = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 8192, 8192, 0,
                             nullptr);
    ASSERT_NE(pipe_, INVALID_HANDLE_VALUE);
    received.clear();
    thread_ = std::thread([this, script] {
      ConnectNamedPipe(pipe_, nullptr);
      char buffer[8192];
      DWORD got = 0;
      if (script.read_request) {
        // Tag and length, then the announced text.
        std::string in;
        while (in.size() < 12 && ReadFile(pipe_, buffer, static_cast<DWORD>(12 - in.size()), &got, nullptr) &&
               got)
          in.append(buffer, got);
        std::uint32_t length = 0;
        if (in.size() == 12) std::memcpy(&length, in.data() + 8, 4);
        while (in.size() < 12 + length &&
               ReadFile(pipe_, buffer, 12 + length - static_cast<DWORD>(in.size()), &got, nullptr) && got)
          in.append(buffer, got);
        received = in;
        Sleep(script.delay_ms);
        DWORD written = 0;
        if (!script.reply.empty())
          WriteFile(pipe_, script.reply.data(), static_cast<DWORD>(script.reply.size()), &written, nullptr);
        FlushFileBuffers(pipe_);
      } else {
        std::string in;
        while (ReadFile(pipe_, buffer, sizeof buffer, &got, nullptr) && got) in.append(buffer, got);
        received = in;
      }
      DisconnectNamedPipe(pipe_);
      CloseHandle(pipe_);
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // The command text of the request received.
  std::string Request() const { return received.size() > 12 ? std::string(received.c_str() + 12) : ""; }

  std::string received;

 private:
  std::string name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { Mulvet::State() = Mulvet::ConsoleState{}; }
  void TearDown() override { server_.Join(); }
  // Runs one command line against one scripted reply text.
  bool Run(const std::string& line, const std::string& reply_text) {
    server_.Serve({Frame(reply_text)});
    const bool exit = Mulvet::ExecuteCommand(line, Mulvet::SplitText(line, ' '));
    server_.Join();
    return exit;
  }
  Capture capture_;
  ScriptedServer server_;
};

// ---- Pipe client

TEST_F(ConsoleTest, SendCommandClassifiesReplies) {
  struct Case {
    std::string reply;
    bool ok;
    std::string printed;
  } cases[] = {
      {Frame("ok"), true, "\33[1;33mok\n"},
      {Frame("Error: invalid parameters"), false, "\33[1;31mError: invalid parameters\n"},
      {Frame("x Error: y"), false, "\33[1;31mx Error: y\n"},
      {Frame("name=a,type=null"), true, ""},
      {Frame(""), true, ""},
      {std::string("Mulvetsg\0\0\0\0", 12), true, ""},
      {Frame("ok").replace(0, 8, "Othertag"), false, ""},
  };
  for (const auto& c : cases) {
    capture_.out.clear();
    server_.Serve({c.reply});
    EXPECT_EQ(Mulvet::SendCommand("list"), c.ok) << c.reply;
    server_.Join();
    EXPECT_EQ(capture_.out, c.printed) << c.reply;
    EXPECT_EQ(server_.received, Frame("list"));
  }
}

TEST_F(ConsoleTest, OverlongLengthFailsAndTheNextConnectionWorks) {
  std::string reply = "Mulvetsg";
  const std::uint32_t length = 5000;
  reply.append(reinterpret_cast<const char*>(&length), 4);
  reply.append(5000, 'x');
  server_.Serve({reply});
  EXPECT_FALSE(Mulvet::SendCommand("stat"));
  server_.Join();
  EXPECT_EQ(Mulvet::Response[0], 0);
  server_.Serve({Frame("ok")});
  EXPECT_TRUE(Mulvet::SendCommand("stat"));
}

TEST_F(ConsoleTest, FullReplyWithoutZeroStaysInsideTheBuffer) {
  std::string reply = "Mulvetsg";
  const std::uint32_t length = 4096;
  reply.append(reinterpret_cast<const char*>(&length), 4);
  reply.append(4096, 'a');
  server_.Serve({reply});
  EXPECT_TRUE(Mulvet::SendCommand("stat"));
  server_.Join();
  EXPECT_EQ(std::strlen(Mulvet::Response), 4096u);
}

TEST_F(ConsoleTest, SilentServerFailsAfterTheTimeLimit) {
  server_.Serve({Frame("ok"), 3600});
  const DWORD start = GetTickCount();
  EXPECT_FALSE(Mulvet::SendCommand("list"));
  EXPECT_GE(GetTickCount() - start, 2900u);
  EXPECT_EQ(capture_.out, "");
}

TEST_F(ConsoleTest, ProbeWritesEightBytesAlone) {
  Script script;
  script.read_request = false;
  server_.Serve(script);
  EXPECT_TRUE(Mulvet::CheckConnection(0, nullptr));
  server_.Join();
  EXPECT_EQ(server_.received, "Nop--Nop");
}

TEST_F(ConsoleTest, MissingAndBusyPipes) {
  DWORD error = 0;
  EXPECT_FALSE(Mulvet::CheckConnection(0, &error));
  EXPECT_EQ(error, 2u);
  // The one instance is taken by a first client: a second one waits, then gets 258.
  server_.Serve({Frame("ok"), 0});
  auto first = Mulvet::OpenClientPipe(Mulvet::PipeName(), 0, nullptr);
  ASSERT_TRUE(first);
  error = 0;
  EXPECT_FALSE(Mulvet::OpenClientPipe(Mulvet::PipeName(), 300, &error));
  EXPECT_EQ(error, 258u);
  capture_.out.clear();
  EXPECT_FALSE(Mulvet::SendCommand("list"));  // after 3 s of waiting, silently
  EXPECT_EQ(capture_.out, "");
  first.reset();
}

// ---- Commands

TEST_F(ConsoleTest, RefusalsSendNothing) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"config", "name of channel is not specified"},
      {"config a b", "invalid parameters"},
      {"default a b", "you should specify ID of channel to be set as default"},
      {"default <DEFAULT>", "invalid ID value"},
      {"delete", "name of channel is not specified"},
      {"enable a b", "invalid parameters"},
      {"flags", "you should specify ID of channel"},
      {"level", "you should specify ID of channel and level to set"},
      {"link a", "you should specify two IDs of channels to link"},
      {"unlink a b c", "you should specify two IDs of channels to link"},
      {"list main", "invalid parameters"},
      {"prop a", "you should specify ID of channel and name/value of property"},
      {"redirect a", "you should specify two IDs of channels: source and target"},
      {"tune a", "you should specify ID and type of channel"},
      {"bogus", "unsupported command"},
  };
  for (const auto& c : cases) {
    capture_.out.clear();
    Mulvet::State().failed = false;
    EXPECT_FALSE(Mulvet::ExecuteCommand(c.line, Mulvet::SplitText(c.line, ' ')));
    EXPECT_EQ(capture_.out, std::string("\33[1;31mError: ") + c.message + "\n") << c.line;
    EXPECT_TRUE(Mulvet::State().failed) << c.line;
  }
}

TEST_F(ConsoleTest, ListKeepsCapitalsSortsAndColours) {
  Run("LIST",
      "name=main,type=file,enabled=1,level=2,default=0;name=,type=console,enabled=0,level=3,default=1");
  EXPECT_EQ(server_.Request(), "LIST");
  EXPECT_EQ(capture_.out,
            "\33[1;33mID                  Type       Enabled   Level\n"
            "\33[0;44m\33[0;36m<default>           console    no        3\33[0m\n"
            "\33[1;36mmain                file       yes       2\33[0m\n");
}

TEST_F(ConsoleTest, DefaultAndConfigAndStat) {
  Run("default", "name=main");
  EXPECT_EQ(capture_.out, "\33[1;33mmain\n");
  capture_.out.clear();
  Run("config main", "name=main,type=file,enabled=1,props=1,color=red,x=a=b");
  EXPECT_EQ(capture_.out,
            "\33[1;33mParameter           Value\n"
            "\33[1;36mname                \33[1;37mmain\n"
            "\33[1;36mtype                \33[1;37mfile\n"
            "\33[1;36menabled             \33[1;37m1\n"
            "\33[0;35mcolor               red\n"
            "\33[0;35mx                   a=b\n");
  capture_.out.clear();
  Run("stat", "");
  EXPECT_EQ(capture_.out, "\33[1;33mLogging functions were never called\n");
  capture_.out.clear();
  Run("stat", "name=main,exists=1,count=3,usageCount=7");
  EXPECT_EQ(capture_.out,
            "\33[1;33mID                  Accessed        Events\n"
            "\33[1;36mmain                3               7\n");
}

TEST_F(ConsoleTest, TraceTableCutsFunctionAndPath) {
  const std::string function(30, 'f');
  const std::string file = "C:\\src\\" + std::string(33, 'p');
  Run("trace", "name=7,count=2,enabled=1,function=" + function + ",file=" + file + ",line=12");
  EXPECT_EQ(capture_.out,
            "\33[1;33mID     Called  State    Function                 Location\n"
            "\33[1;36m7      2       enabled  " +
                std::string(24, 'f') + " .." + file.substr(file.size() - 22) + "(12)\n");
  // Around the cut: 20 stays whole, 21 and 22 keep every character behind "..".
  const struct {
    std::size_t size;
    const char* shown;
  } cases[] = {
      {20, "abcdefghijklmnopqrst"},
      {21, "..abcdefghijklmnopqrstu"},
      {22, "..abcdefghijklmnopqrstuv"},
      {23, "..bcdefghijklmnopqrstuvw"},
  };
  for (const auto& c : cases) {
    capture_.out.clear();
    const std::string name = std::string("abcdefghijklmnopqrstuvwxyz").substr(0, c.size);
    Run("trace", "name=1,count=0,enabled=1,function=f,file=" + name + ",line=3");
    char row[128];
    std::snprintf(row, sizeof row, "\33[1;36m1      0       enabled  %-24s %-20s(3)\n", "f", c.shown);
    EXPECT_EQ(capture_.out, "\33[1;33mID     Called  State    Function                 Location\n" + std::string(row))
        << c.size;
  }
  capture_.out.clear();
  Run("trace 7", "name=7,count=2,enabled=0,function=f,file=a.cpp,line=1");
  EXPECT_EQ(capture_.out,
            "\33[0;36mID\t\t7\n\33[0;36mEnabled\t\tno\n\33[0;36mCalled\t\t2\n"
            "\33[0;36mFunction\tf()\n\33[0;36mFile\t\ta.cpp\n\33[0;36mLine\t\t1\n");
}

TEST_F(ConsoleTest, TuneAsksOnlyInInteractiveMode) {
  std::istringstream answers("C:\\log.txt\ntrue\n100 0\n");
  Mulvet::State().input = &answers;
  Mulvet::State().interactive = true;
  Run("tune x FILE", "ok");
  EXPECT_EQ(server_.Request(), "tune x FILE file=C:\\log.txt,append=true,maxSize=100 0");
  EXPECT_EQ(capture_.out, " file name:  append (bool):  max file size (bytes): \33[1;33mok\n");
  Run("tune x gate", "ok");
  EXPECT_EQ(server_.Request(), "tune x gate");
  Mulvet::State().interactive = false;
  Run("tune x file a=1", "ok");
  EXPECT_EQ(server_.Request(), "tune x file a=1");
}

TEST_F(ConsoleTest, HelpAndExitSendNothing) {
  EXPECT_TRUE(Mulvet::ExecuteCommand("EXIT", {"EXIT"}));
  EXPECT_FALSE(Mulvet::ExecuteCommand("?", {"?"}));
  EXPECT_EQ(capture_.out.rfind("\33[1;33mSupported commands:\n\33[1;36mconfig <ID>\t\t\33[1;37m", 0), 0u);
  EXPECT_NE(capture_.out.find("\33[1;36mexit\t\t\t\33[1;37mexit application\n"), std::string::npos);
  EXPECT_NE(capture_.out.find("\33[1;30m\t\t\t timestamp\n\t\t\t tid\n"), std::string::npos);
  const std::string end = "\n\33[1;37m<ID> can be <default> to specify default channel.\n";
  EXPECT_EQ(capture_.out.substr(capture_.out.size() - end.size()), end);
  EXPECT_FALSE(Mulvet::State().failed);
}

TEST_F(ConsoleTest, PromptLoop) {
  std::istringstream lines("   \n\nEXIT\nlist\n");
  Mulvet::State().input = &lines;
  Mulvet::State().interactive = true;
  EXPECT_TRUE(Mulvet::CommandLoop({}));
  EXPECT_EQ(capture_.out, "\33[0m\n>\33[0m\n>\33[0m\n>");
  std::istringstream unfinished("help");
  Mulvet::State().input = &unfinished;
  capture_.out.clear();
  EXPECT_TRUE(Mulvet::CommandLoop({}));
  EXPECT_EQ(capture_.out, "\33[0m\n>");
}

TEST(ConsoleFrame, PipeNameAndPrintCut) {
  EXPECT_EQ(Mulvet::MakePipeName(4294967295u), "logging-control-4294967295");
  Capture capture;
  Mulvet::Print("%s", std::string(5000, 'a').c_str());
  EXPECT_EQ(capture.out.size(), 4095u);
}

// ---- Binding formatters (texts from logging.dll's heap)

std::string Format(const wchar_t* text, const Mulvet::FieldRecord* fields, std::uint32_t count) {
  char* out = nullptr;
  Mulvet::FieldFormatter::FormatFields(reinterpret_cast<const Common::WideChar*>(text), fields, count, &out);
  return out != nullptr ? out : "<none>";
}

TEST(Binding, FieldTexts) {
  Mulvet::FieldRecord fields[3]{};
  fields[0].name = "a";
  fields[0].kind = 0;
  fields[0].value.i32 = -5;
  fields[1].name = "b";
  fields[1].kind = 8;
  fields[1].value.flag = 1;
  fields[2].name = "c";
  fields[2].kind = 9;
  fields[2].value.u64 = 42;
  EXPECT_EQ(Format(L"m", fields, 2), "m; a=\"-5\", b=\"1\"");
  EXPECT_EQ(Format(L"m", fields, 0), "m");
  EXPECT_EQ(Format(L"m", nullptr, 3), "m");
  EXPECT_EQ(Format(L"m", fields + 2, 1), "m; c=\"\"");
  fields[0].kind = 7;
  fields[0].value.narrow = "t";
  fields[1].kind = 6;
  fields[1].value.u64 = 18446744073709551615ull;
  EXPECT_EQ(Format(L"", fields, 2), "; a=\"t\", b=\"18446744073709551615\"");
}

TEST(Binding, ErrorTexts) {
  Common::Error error =
      Common::MakeErrorWithText(Common::ErrorLocation{5, nullptr, nullptr, 0}, 0x00120034, "outer");
  Common::Error::SetCause(
      error, Common::MakeErrorWithText(Common::ErrorLocation{5, nullptr, nullptr, 0}, 0x00120035, "inner"));
  char* text = nullptr;
  std::uint16_t module = 0, code = 0;
  Mulvet::ErrorFormatter::FormatError("main", 3, &error, &text, 0, &module, &code);
  ASSERT_NE(text, nullptr);
  // The head with its level and channel lines, then the cause as in the chain text.
  const std::string site = std::string("\n| line: 0x5\n| $module: ") + Common::GetModuleIdentifier();
  EXPECT_EQ(std::string(text), "Error 0x120034: outer\n| trace level: warning\n| channel: main" + site +
                                   "\n|\n| error 0x120035: inner" + site);
  EXPECT_EQ(module, 0x12);
  EXPECT_EQ(code, 0x34);
  Mulvet::ErrorFormatter::FormatError("main", 3, &error, &text, 1, nullptr, nullptr);
  EXPECT_EQ(std::string(text), "outer");
}

// A custom channel of logging.dll whose tracer keeps the texts it is given.
struct CaptureTracer {
  _log_tracer table;
  std::mutex lock;
  std::string texts;
};
CaptureTracer g_capture{{[](_log_tracer*) {}, [](_log_tracer*) -> std::uint32_t { return 1; },
                         [](_log_tracer* self, const char*, std::int32_t, std::uint16_t, std::uint16_t,
                            const Common::WideChar* text) {
                           auto* capture = reinterpret_cast<CaptureTracer*>(self);
                           std::lock_guard<std::mutex> hold(capture->lock);
                           for (; text != nullptr && *text != 0; ++text)
                             capture->texts.push_back(char(*text));
                           capture->texts += "|";
                         },
                         nullptr, nullptr}};

TEST(Binding, ChannelLessLinesReachTheDefaultChannel) {
  Mulvet::LoggingBinding binding;
  ASSERT_TRUE(binding.bound());
  _log_custom_channel_config record = {};
  record.head = {sizeof record, 6, 1, {}, 1, 0, 0, nullptr};
  record.tracer = &g_capture.table;
  ASSERT_EQ(Logging_TuneChannel("capture", &record.head), 0u);
  Logging_SetDefaultChannel("capture");
  binding.Message(2, 0, 0, L"plain line");
  Common::TraceMessage(3, 0, 0, L"core line");
  binding.Message("other", 2, 0, 0, L"named line");
  std::string texts;
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> hold(g_capture.lock);
      texts = g_capture.texts;
    }
    if (texts.find("core line") != std::string::npos) break;
    Sleep(20);
  }
  EXPECT_NE(texts.find("plain line"), std::string::npos) << texts;
  EXPECT_NE(texts.find("core line"), std::string::npos) << texts;
  EXPECT_EQ(texts.find("named line"), std::string::npos) << texts;
}

}  // namespace
