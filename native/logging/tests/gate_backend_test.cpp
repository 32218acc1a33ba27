// The gate back end against gate_viewer.py, a log viewer on 127.0.0.1 that CTest starts around this program:
// its ports come in GATE_VIEWER_PLAIN (never answers), GATE_VIEWER_CONFIG (answers with three entries) and
// GATE_VIEWER_CONTROL (reports what the viewer read from each datagram).
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "logging/gate_backend.h"
#include "logging/manager.h"

namespace {

using namespace Logging;

std::uint32_t ViewerPort(const char* role) {
  const char* value = std::getenv(role);
  return value != nullptr ? static_cast<std::uint32_t>(std::atoi(value)) : 0;
}

struct Event {
  std::vector<std::string> fields;
  const std::string& kind() const { return fields[0]; }
};

// What the viewer read since the last report.
std::vector<Event> Report() {
  std::vector<Event> events;
  SOCKET query = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  DWORD timeout = 5000;
  setsockopt(query, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in control = {};
  control.sin_family = AF_INET;
  control.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  control.sin_port = htons(static_cast<u_short>(ViewerPort("GATE_VIEWER_CONTROL")));
  sendto(query, "report", 6, 0, reinterpret_cast<const sockaddr*>(&control), sizeof control);
  std::vector<char> reply(65536);
  const int length = recv(query, reply.data(), static_cast<int>(reply.size()), 0);
  closesocket(query);
  EXPECT_GE(length, 0) << "no report from the viewer";
  std::istringstream lines(std::string(reply.data(), length > 0 ? length : 0));
  std::string line;
  while (std::getline(lines, line)) {
    Event event;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      event.fields.push_back(line.substr(start, tab - start));
    event.fields.push_back(line.substr(start));
    events.push_back(event);
  }
  return events;
}

// A record event's fields.
enum { kRole = 1, kSerial, kLevel, kModule, kCode, kThread, kTotal, kSource, kChannel, kText };

class GateTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  void SetUp() override {
    ASSERT_NE(ViewerPort("GATE_VIEWER_CONTROL"), 0u) << "run through gate_viewer.py";
    Report();  // what earlier tests left
  }

  static GateConfig Gate(const char* role, bool filter) {
    GateConfig config;
    config.server = "127.0.0.1";
    config.port = ViewerPort(role);
    config.filter = filter;
    return config;
  }

  static void Send(Backend& backend, const char* channel, std::int32_t level, const std::wstring& text,
                   bool forwarded = false, std::uint16_t module = 0, std::uint16_t code = 0) {
    LogRecord record;
    record.channel = channel;
    record.level = level;
    record.module = module;
    record.code = code;
    record.wideText = text.c_str();
    record.forwarded = forwarded;
    if (!backend.IsFiltered(record)) backend.Write(record);
  }

  LoggingManager manager_;  // its default channel is "debugger"
};

TEST_F(GateTest, OpenRefusesAMissingViewerAndAnEmptyPortRange) {
  GateBackend gate(24100, 24300, manager_);
  GateConfig config = Gate("GATE_VIEWER_PLAIN", true);
  config.port = 0;
  EXPECT_EQ(gate.SetConfig("g", config), 2u);
  config = Gate("GATE_VIEWER_PLAIN", true);
  for (const char* server : {"", "viewer.local"}) {
    config.server = server;
    EXPECT_EQ(gate.SetConfig("g", config), 2u) << server;
  }
  GateBackend closed(24200, 24200, manager_);
  EXPECT_EQ(closed.SetConfig("g", Gate("GATE_VIEWER_PLAIN", true)), 1u);
  EXPECT_EQ(closed.LocalPort(), 0u);

  // Without a socket every record is traced on the process's "logging-trace" (the text ends with its own line
  // feed), never sent.
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string trace =
      std::string(temp) + "gate-trace-" + std::to_string(GetCurrentProcessId()) + ".log";
  FileConfig file(trace, false, false, 0xFFFFFFFF);
  file.level = 1;
  file.flags = 0;
  LoggingManager& process = LoggingManager::Instance();
  ASSERT_EQ(process.TuneChannel("logging-trace", file), 0u);
  Send(closed, "g", 2, L"nowhere to go");
  Send(closed, "g", 2, L"nor here");
  EXPECT_EQ(process.RemoveChannel("logging-trace"), 0u);
  std::ifstream in(trace, std::ios::binary);
  const std::string traced((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  DeleteFileA(trace.c_str());
  const std::string line =
      "GateBackend: unable to send packet to 127.0.0.1:" + std::to_string(ViewerPort("GATE_VIEWER_PLAIN")) +
      " error\n\n";
  EXPECT_EQ(traced, line + line);
  EXPECT_TRUE(Report().empty());
}

TEST_F(GateTest, RecordsAsTheViewerReadsThem) {
  GateBackend gate(24100, 24300, manager_);
  GateConfig config = Gate("GATE_VIEWER_PLAIN", false);
  config.flags = 0x1000F4 | OF_DUMPERROR | OF_PID;
  config.level = 2;
  ASSERT_EQ(gate.SetConfig("jobs", config), 0u);
  EXPECT_EQ(gate.GetConfig().flags, OF_DUMPERROR | OF_NOLF);
  ASSERT_NE(gate.LocalPort(), 0u);
  Send(gate, "jobs#5", 3, L"first", false, 7, 0x1234);
  Send(gate, "jobs", 1, L"below the level");
  Send(gate, "debugger", 2, L"to the default channel");
  Send(gate, nullptr, 2, L"unnamed");
  Send(gate, "debugger", 2, L"forwarded", true);
  Send(gate, "jobs", 4, std::wstring(20000, L'z'));
  std::uint32_t serial = 0;
  EXPECT_EQ(gate.GetDWordProperty("serial", serial), 0u);
  EXPECT_EQ(serial, 5u);

  const std::vector<Event> events = Report();
  ASSERT_EQ(events.size(), 5u);  // no request with filter off
  struct Expected {
    const char* channel;
    const char* level;
    std::string text;
  };
  const std::vector<Expected> expected = {{"jobs", "3", "first"},
                                          {"", "2", "to the default channel"},
                                          {"", "2", "unnamed"},
                                          {"debugger", "2", "forwarded"},
                                          {"jobs", "4", std::string(16314 - 4, 'z')}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    ASSERT_EQ(event.kind(), "record") << event.fields.back();
    ASSERT_EQ(event.fields.size(), static_cast<std::size_t>(kText + 1));
    EXPECT_EQ(event.fields[kSerial], std::to_string(i + 1));
    EXPECT_EQ(event.fields[kChannel], expected[i].channel) << i;
    EXPECT_EQ(event.fields[kLevel], expected[i].level) << i;
    EXPECT_EQ(event.fields[kText], expected[i].text) << i;
    EXPECT_EQ(event.fields[kThread], std::to_string(GetCurrentThreadId()));
    EXPECT_EQ(event.fields[kSource], std::to_string(gate.LocalPort()));
  }
  EXPECT_EQ(events[0].fields[kModule], "7");
  EXPECT_EQ(events[0].fields[kCode], std::to_string(0x1234));
  EXPECT_EQ(events[4].fields[kTotal], "16384");

  std::vector<std::string> names;
  gate.GetPropertyNames(names, false);
  EXPECT_EQ(names, (std::vector<std::string>{"server", "port", "serial", "minPort", "maxPort", "filter"}));
  EXPECT_EQ(SetBackendProperty(gate, "port", "1"), 11u);
}

TEST_F(GateTest, TheViewersConfigurationsDecideWhatIsSent) {
  GateBackend gate(24100, 24300, manager_);
  ASSERT_EQ(gate.SetConfig("viewer", Gate("GATE_VIEWER_CONFIG", true)), 0u);
  const DWORD start = GetTickCount();
  Send(gate, "debugger", 2, L"default channel");  // reads the answer; the decoy from another port is ignored
  EXPECT_LT(GetTickCount() - start, 4000u);
  ASSERT_EQ(gate.Entries().size(), 3u);
  EXPECT_EQ(gate.Entries()[0].flags, kGateDefaultChannelEntry);
  EXPECT_EQ(gate.Entries()[1].name, "alpha");
  EXPECT_EQ(gate.Entries()[1].config->GetType(), static_cast<std::uint32_t>(kFileChannel));
  EXPECT_EQ(gate.Entries()[2].name, "beta");
  Send(gate, "alpha#2", 3, L"alpha at its level");
  Send(gate, "alpha", 2, L"alpha below its level");
  Send(gate, "beta", 5, L"beta disabled");
  Send(gate, "gamma", 5, L"gamma not named");
  Send(gate, nullptr, 1, L"default below its level");

  const std::vector<Event> events = Report();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].fields, (std::vector<std::string>{"request", "config"}));
  EXPECT_EQ(events[1].fields[kText], "default channel");
  EXPECT_EQ(events[1].fields[kChannel], "");
  EXPECT_EQ(events[2].fields[kText], "alpha at its level");
  EXPECT_EQ(events[2].fields[kChannel], "alpha");
  EXPECT_EQ(events[2].fields[kSerial], "2");
  const ChannelConfig* alpha = gate.FindServerConfig("alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->level, 3);
  EXPECT_EQ(gate.FindServerConfig("alpha#2"), nullptr);
}

TEST_F(GateTest, ASilentViewerCostsOneWaitThenEverythingIsSent) {
  GateBackend gate(24100, 24300, manager_);
  ASSERT_EQ(gate.SetConfig("viewer", Gate("GATE_VIEWER_PLAIN", true)), 0u);
  DWORD start = GetTickCount();
  Send(gate, "any", 1, L"after the wait");
  EXPECT_GE(GetTickCount() - start, 4900u);
  start = GetTickCount();
  Send(gate, "other", 1, L"at once");
  EXPECT_LT(GetTickCount() - start, 1000u);
  const std::vector<Event> events = Report();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind(), "request");
  EXPECT_EQ(events[1].fields[kText], "after the wait");
  EXPECT_EQ(events[2].fields[kText], "at once");
}

std::vector<std::uint8_t> Packet(const char* tag, std::uint32_t count,
                                 const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> packet(tag, tag + 4);
  for (std::uint32_t value : {static_cast<std::uint32_t>(12 + body.size()), count})
    for (int i = 0; i < 4; ++i) packet.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

void AppendEntry(std::vector<std::uint8_t>& body, const std::string& name, const ChannelConfig& config) {
  tagged::WriteString(body, name);
  tagged::WriteDword(body, 0);
  WriteTypedConfig(config, body);
}

TEST_F(GateTest, AConfigurationPacketIsCutAtTheFirstBadValue) {
  std::vector<std::uint8_t> two;
  AppendEntry(two, "a", ConsoleConfig());
  AppendEntry(two, "b", FileConfig("b.log", true, false, 10));
  std::vector<std::uint8_t> unknown = two;
  tagged::WriteString(unknown, "c");
  tagged::WriteDword(unknown, 0);
  tagged::WriteDword(unknown, 11);  // no such type
  AppendEntry(unknown, "d", ConsoleConfig());
  std::vector<std::uint8_t> cut = two;
  AppendEntry(cut, "e", ConsoleConfig());
  cut.resize(cut.size() - 3);
  std::vector<std::uint8_t> short_packet = Packet("CpSg", 0, {});
  short_packet.pop_back();
  struct Case {
    std::vector<std::uint8_t> packet;
    bool more;
    std::size_t entries;
  };
  const Case cases[] = {
      {Packet("CpSg", 2, two), true, 2},
      {Packet("LpSg", 2, two), false, 2},
      {Packet("LpSg", 0xFFFFFFFF, two), false, 2},  // a count beyond the entries
      {Packet("CpSg", 1, two), true, 1},
      {Packet("CpSg", 4, unknown), true, 2},
      {Packet("CpSg", 3, cut), true, 2},
      {Packet("NpSg", 2, two), false, 0},
      {short_packet, false, 0},
  };
  for (const Case& c : cases) {
    GateBackend gate(24100, 24300, manager_);
    EXPECT_EQ(gate.ParseConfigPacket(c.packet.data(), c.packet.size()), c.more);
    EXPECT_EQ(gate.Entries().size(), c.entries);
  }
}

TEST_F(GateTest, TheManagerSeesChannelsKnownOnlyToTheViewer) {
  const std::string server = "127.0.0.1";
  _log_gate_channel_config record = {};
  record.head.size = sizeof record;
  record.head.type = kGateChannel;
  record.head.enabled = 1;
  record.head.level = 2;
  record.head.flags = kDefaultFlags;
  record.server = server.c_str();
  record.port = ViewerPort("GATE_VIEWER_CONFIG");
  record.filter = 1;
  ASSERT_EQ(manager_.TuneChannelFromDescription("viewer", &record.head), 0u);
  std::uint32_t port = 0;
  EXPECT_EQ(manager_.GetDWordProperty("viewer", "minPort", port), 0u);
  EXPECT_EQ(port, 24100u);
  EXPECT_TRUE(manager_.CheckLevel("alpha", 3));
  EXPECT_FALSE(manager_.CheckLevel("alpha", 2));
  EXPECT_FALSE(manager_.CheckLevel("beta", 5));  // disabled
  EXPECT_FALSE(manager_.CheckLevel("gamma", 5));
  EXPECT_TRUE(manager_.ChannelExists("alpha", false));
  EXPECT_FALSE(manager_.ChannelExists("alpha", true));
  EXPECT_EQ(manager_.RemoveChannel("viewer"), 0u);
  EXPECT_FALSE(manager_.CheckLevel("alpha", 3));
  const std::vector<Event> events = Report();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields, (std::vector<std::string>{"request", "config"}));
}

}  // namespace
