/*
 * Checks that channel configurations keep their settings on each way they travel: as tagged bytes,
 * as C records and through Assign. The byte format is pinned once for a file configuration; the
 * other kinds are compared by their serialized bytes, which saves a comparison per field. Broken
 * streams must throw with the position of the fault, while records of the wrong size or type give
 * no configuration. The custom kind also holds a counted reference to its tracer, which is
 * followed from copy to copy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/assert.h"
#include "logging/channel_config.h"
#include "testing/override.h"

namespace {

using namespace Logging;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
// Takes the four bytes as they lie in memory, which is low byte first on the machines that Windows
// runs on, as the format wants it.
std::string Le(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

std::vector<std::uint8_t> Serialized(const ChannelConfig& config) {
  std::vector<std::uint8_t> out;
  config.Serialize(out);
  return out;
}

TEST(ChannelConfig, DefaultFileConfigurationBytes) {
  // An item is a four-letter tag and its value: four bytes for "dwrd", one for "bool", and a
  // length word with the text, without a closing zero, for "str ". The false "bool" needs its
  // length of 5 spelled out, because a string made from the bare literal would end before the zero
  // byte.
  FileConfig config;
  config.file = "app.log";
  const std::string expected = std::string("dwrd") + Le(4) + "bool\x01" + "dwrd" + Le(2) + "dwrd" + Le(0x1000F4) +
                               "str " + Le(0) + "bool\x01" + std::string("bool\0", 5) + "dwrd" + Le(0x100000) +
                               "str " + Le(7) + "app.log";
  EXPECT_EQ(Serialized(config), Bytes(expected));
}

// Every kind with every setting away from its default reads back to the same bytes.
std::vector<std::unique_ptr<ChannelConfig>> AllKinds() {
  std::vector<std::unique_ptr<ChannelConfig>> kinds;
  kinds.push_back(std::make_unique<NullConfig>());
  kinds.push_back(std::make_unique<DebuggerConfig>());
  kinds.push_back(std::make_unique<ConsoleConfig>());
  kinds.push_back(std::make_unique<FileConfig>("f.log", false, true, 77));
  kinds.push_back(std::make_unique<CustomConfig>());
  auto scope = std::make_unique<LogScopeConfig>();
  scope->folder = "C:\\logs";
  scope->prefix = "p";
  scope->extension = "gz";
  scope->maxSize = 5;
  scope->MaxFiles = 6;
  scope->compress = 2;
  scope->oneday = true;
  kinds.push_back(std::move(scope));
  auto gate = std::make_unique<GateConfig>();
  gate->server = "127.0.0.1";
  gate->port = 4001;
  gate->filter = false;
  kinds.push_back(std::move(gate));
  kinds.push_back(std::make_unique<FileFolderConfig>("dir", "pre", "txt", 3, 4, 5, 6, "fixed"));
  auto shared = std::make_unique<SharedFileConfig>();
  shared->maxSize = 9;
  shared->timeout = 10;
  shared->file = "s.log";
  shared->oneday = true;
  kinds.push_back(std::move(shared));
  // Changing the common settings here makes the kinds without settings of their own differ from
  // their defaults too, which the test of Assign relies on.
  for (auto& kind : kinds) {
    kind->enabled = false;
    kind->level = 4;
    kind->flags = 0x1234;
    kind->messagePrefix = "[{pid}] ";
  }
  return kinds;
}

TEST(ChannelConfig, EveryKindRoundTrips) {
  for (const auto& config : AllKinds()) {
    SCOPED_TRACE(config->GetType());
    std::vector<std::uint8_t> typed;
    WriteTypedConfig(*config, typed);
    ConfigStream stream{typed.data(), typed.size()};
    const std::unique_ptr<ChannelConfig> copy = ReadTypedConfig(stream);
    ASSERT_NE(copy, nullptr);
    // The reader has to use up exactly what the writer made, neither stopping short nor reading
    // past it.
    EXPECT_EQ(stream.position, typed.size());
    EXPECT_EQ(copy->GetType(), config->GetType());
    EXPECT_EQ(Serialized(*copy), Serialized(*config));

    // Through the C record as well, and through Assign onto a default.
    _log_channel_config* record = config->ToDescription();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->prefix, config->messagePrefix.c_str());  // borrowed, not copied
    const std::unique_ptr<ChannelConfig> built = BuildConfigFromDescription(record);
    // Gives back the record alone; its prefix still belongs to config. The built configuration is
    // read after this, so it must not lean on the record.
    Logging_FreeChannelConfig(record);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(Serialized(*built), Serialized(*config));
    const std::unique_ptr<ChannelConfig> assigned = config->CreateDefault();
    // Guards the next check: if the default already had the same bytes, an Assign that did nothing
    // would pass.
    EXPECT_NE(Serialized(*assigned), Serialized(*config));
    assigned->Assign(*config);
    EXPECT_EQ(Serialized(*assigned), Serialized(*config));
  }
}

TEST(ChannelConfig, ReaderFailuresCarryThePosition) {
  FileConfig config;
  config.file = "app.log";
  std::vector<std::uint8_t> bytes = Serialized(config);
  // The file name is the last item: 4 bytes of tag, 4 of length and the 7 of "app.log". Of 70
  // bytes in all, it starts at 55.
  const std::size_t file_item = bytes.size() - (4 + 4 + 7);
  {
    // Ends inside the "str " value: the position just after its length word.
    ConfigStream stream{bytes.data(), bytes.size() - 3};
    FileConfig target;
    try {
      target.Deserialize(stream);
      FAIL();
    } catch (const ConfigStreamError& error) {
      // Tag and length were read before the text proved too short, so the position is 55 + 8 = 63,
      // not the item's start.
      EXPECT_EQ(error.position, file_item + 8);
    }
  }
  {
    // A "bool" where "dwrd" is due (the level): the item's start.
    std::vector<std::uint8_t> wrong = Bytes(std::string("dwrd") + Le(4) + "bool\x01" + "bool\x01");
    ConfigStream stream{wrong.data(), wrong.size()};
    FileConfig target;
    try {
      target.Deserialize(stream);
      FAIL();
    } catch (const ConfigStreamError& error) {
      // The "dwrd" item takes 8 bytes and the "bool" 5, so the wrong item starts at 13.
      EXPECT_EQ(error.position, 13u);
    }
  }
  // The cuts fall before the first item, inside its tag, inside its value, and one byte into the
  // tag of the second.
  for (std::size_t cut : {0u, 2u, 6u, 9u}) {
    ConfigStream stream{bytes.data(), cut};
    FileConfig target;
    EXPECT_THROW(target.Deserialize(stream), ConfigStreamError) << cut;
  }
  // A typed record of an unknown type gives nothing and leaves the stream after the type item.
  std::vector<std::uint8_t> typed = Bytes(std::string("dwrd") + Le(11));
  typed.insert(typed.end(), bytes.begin(), bytes.end());
  ConfigStream stream{typed.data(), typed.size()};
  // An unknown type is no stream error: the answer is null, and only the 8 bytes of the type item
  // are used up.
  EXPECT_EQ(ReadTypedConfig(stream), nullptr);
  EXPECT_EQ(stream.position, 8u);
}

TEST(ChannelConfig, RecordSizesDecide) {
  // Zeroed, and longer than the largest size in the table, so a record that is accepted has null
  // texts and zero numbers behind its head.
  alignas(8) unsigned char block[96] = {};
  auto* head = reinterpret_cast<_log_channel_config*>(block);
  const struct {
    std::uint32_t type;
    std::uint32_t size;
    // A size has to fit its type exactly, not just be large enough: type 2 builds with 32 and is
    // refused with 40. Type 11 is refused because no kind has it.
    bool builds;
  } kCases[] = {{4, 48, true},  {4, 40, false}, {3, 32, false}, {5, 32, false}, {0, 32, true},  {1, 32, true},
                {2, 32, true},  {2, 40, false}, {6, 40, true},  {8, 48, true},  {10, 56, true}, {7, 72, true},
                {9, 80, true},  {9, 72, false}, {11, 32, false}, {0, 31, false}};
  for (const auto& c : kCases) {
    head->type = c.type;
    head->size = c.size;
    EXPECT_EQ(BuildConfigFromDescription(head) != nullptr, c.builds) << c.type << "/" << c.size;
  }
  EXPECT_EQ(BuildConfigFromDescription(nullptr), nullptr);

  // Null texts read as empty; any non-zero byte is true.
  _log_shared_file_channel_config shared = {};
  // The enabled byte is 7, and oneday is set to 2 below; both have to read as true, not just the
  // value 1. The prefix is null here, and the file stays null from the zeroing.
  shared.head = {sizeof shared, kSharedFileChannel, 7, {}, 3, 0x10, 0, nullptr};
  shared.oneday = 2;
  const auto built = BuildConfigFromDescription(&shared.head);
  ASSERT_NE(built, nullptr);
  const auto& config = static_cast<const SharedFileConfig&>(*built);
  EXPECT_TRUE(config.enabled);
  EXPECT_EQ(config.level, 3);
  EXPECT_EQ(config.messagePrefix, "");
  EXPECT_EQ(config.file, "");
  EXPECT_TRUE(config.oneday);
}

TEST(ChannelConfig, OnedayThroughAssign) {
  FileConfig file;
  file.oneday = true;
  FileConfig other;
  other.Assign(file);
  EXPECT_TRUE(other.oneday);
  SharedFileConfig shared;
  shared.oneday = true;
  SharedFileConfig copy;
  copy.Assign(shared);
  EXPECT_TRUE(copy.oneday);
  // Assigning a configuration to itself must leave its settings as they were.
  copy.Assign(copy);
  EXPECT_TRUE(copy.oneday);
}

std::vector<std::string> reported;
void Capture(int, std::uint32_t, std::uint32_t, const char* text) { reported.push_back(text); }

TEST(ChannelConfig, AssignAcrossTypesCopiesTheCommonSettings) {
  FileConfig file("f.log", true, false, 5);
  GateConfig gate;
  gate.level = 5;
  gate.messagePrefix = "g";
  gate.server = "host";
  {
    native_testing::SetOverride capture(Common::SetAssertEventHandler, Capture);
    reported.clear();
    // The types differ, so Assign reports an assertion, yet it goes on and takes over the settings
    // that both kinds share. The type and the file name of the target stay.
    file.Assign(gate);
  }
  // Stops the test when nothing was reported, because the next line reads the first entry.
  ASSERT_FALSE(reported.empty());
  EXPECT_NE(reported[0].find("GetType() == source.GetType()"), std::string::npos) << reported[0];
  EXPECT_EQ(file.GetType(), 4u);
  EXPECT_EQ(file.level, 5);
  EXPECT_EQ(file.messagePrefix, "g");
  EXPECT_EQ(file.file, "f.log");
}

// The table has to stay the first member: the callbacks get its address and cast it back to the
// whole object. The count starts at 1 for the test's own reference.
struct CountedTracer {
  _log_tracer table;
  int count = 1;
};
void AddRef(_log_tracer* self) { ++reinterpret_cast<CountedTracer*>(self)->count; }
// Only counts. The tracer lives on the stack of the test, so reaching zero must not free it.
std::uint32_t Release(_log_tracer* self) { return --reinterpret_cast<CountedTracer*>(self)->count; }

TEST(ChannelConfig, CustomConfigurationsCountTheirTracer) {
  CountedTracer tracer{{AddRef, Release, nullptr, nullptr, nullptr}};
  {
    _log_custom_channel_config record = {};
    record.head = {sizeof record, kCustomChannel, 1, {}, 2, 0, 0, nullptr};
    record.tracer = &tracer.table;
    std::unique_ptr<ChannelConfig> built = BuildConfigFromDescription(&record.head);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(tracer.count, 2);
    auto& custom = static_cast<CustomConfig&>(*built);
    // The built configuration holds the second reference, this copy the third, and the Assign
    // below the fourth. Assigning second to itself must not change the count. When the block ends,
    // the three configurations release theirs and the count is back at 1.
    CustomConfig first(custom);
    CustomConfig second;
    second.Assign(first);
    EXPECT_EQ(tracer.count, 4);
    second.Assign(second);
    EXPECT_EQ(tracer.count, 4);
    _log_channel_config* description = second.ToDescription();
    EXPECT_EQ(reinterpret_cast<_log_custom_channel_config*>(description)->tracer, &tracer.table);
    EXPECT_EQ(tracer.count, 4);  // borrowed
    Logging_FreeChannelConfig(description);
  }
  EXPECT_EQ(tracer.count, 1);
}

TEST(ChannelConfig, Defaults) {
  EXPECT_EQ(ConsoleConfig().flags, 0x1008F4u);
  EXPECT_EQ(SharedFileConfig().flags, 0x1030F4u);
  EXPECT_EQ(SharedFileConfig().maxSize, 33554432u);
  EXPECT_EQ(FileFolderConfig().maxAge, 168u);
  EXPECT_EQ(LogScopeConfig().extension, "log");
  EXPECT_TRUE(GateConfig().filter);
  // CreateDefault takes over the kind and none of the settings: the result has the bytes of an
  // untouched FileConfig, not those of the object it was called on.
  const std::unique_ptr<ChannelConfig> made = FileConfig("x", false, true, 1).CreateDefault();
  EXPECT_EQ(Serialized(*made), Serialized(FileConfig()));
}

}  // namespace
