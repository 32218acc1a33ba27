// The rollback list as a packet: its exact bytes, escaping, the number range, order, the empty list, a list
// that does not start with an item, and the element-scope pieces of the serialization library it stands on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dezudororo/migration/vm_backup/install/agent_environment_setup/devnode_values.h"

namespace Agent {
namespace {

std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

DevnodeValueList RoundTrip(const DevnodeValueList& list) {
  std::vector<unsigned char> packet;
  SerializeDevnodeValues(list, packet);
  DevnodeValueList back = {{L"stale", 9}};
  DeserializeDevnodeValues(packet.data(), packet.size(), back);
  return back;
}

TEST(DevnodeValues, ThePacketOfTwoItems) {
  std::vector<unsigned char> packet;
  SerializeDevnodeValues({{L"SCSI\\Disk&Ven_VMware\\5&1", 0}, {L"SCSI\\Disk\\2", 4294967295u}}, packet);
  EXPECT_EQ(Text(packet),
            "\xEF\xBB\xBF<XML_SERIALIZER><SerializedObject><list>"
            "<item><first>SCSI\\Disk&amp;Ven_VMware\\5&amp;1</first><second>0</second></item>"
            "<item><first>SCSI\\Disk\\2</first><second>4294967295</second></item>"
            "</list></SerializedObject></XML_SERIALIZER>");
}

TEST(DevnodeValues, ReadBackUnchangedAndInOrder) {
  const DevnodeValueList list = {{L"SCSI\\Disk&Ven_A&Prod_B\\4&2&0&000100", 0},
                                 {L"SCSI\\Disk\\z", 4294967295u},
                                 {L"SCSI\\Disk\\a", 7},
                                 {L"", 1}};
  EXPECT_EQ(RoundTrip(list), list);
}

TEST(DevnodeValues, AnEmptyList) {
  std::vector<unsigned char> packet;
  SerializeDevnodeValues({}, packet);
  EXPECT_EQ(Text(packet), "\xEF\xBB\xBF<XML_SERIALIZER><SerializedObject><list></list></SerializedObject></XML_SERIALIZER>");
  EXPECT_TRUE(RoundTrip({}).empty());
}

TEST(DevnodeValues, ReadingStopsAtTheFirstOtherChild) {
  const struct {
    const char* packet;
    std::size_t items;
  } cases[] = {
      {"<XML_SERIALIZER><SerializedObject><list><other/><item><first>a</first><second>1</second></item></list>"
       "</SerializedObject></XML_SERIALIZER>",
       0},
      {"<XML_SERIALIZER><SerializedObject><list><item><first>a</first><second>1</second></item><x/>"
       "<item><first>b</first><second>2</second></item></list></SerializedObject></XML_SERIALIZER>",
       1},
  };
  for (const auto& c : cases) {
    const std::vector<unsigned char> packet = Bytes(c.packet);
    DevnodeValueList list = {{L"stale", 9}};
    DeserializeDevnodeValues(packet.data(), packet.size(), list);
    EXPECT_EQ(list.size(), c.items) << c.packet;
  }
}

TEST(DevnodeValues, MissingElementsThrow) {
  for (const char* text : {"<XML_SERIALIZER><Other/></XML_SERIALIZER>",
                           "<XML_SERIALIZER><SerializedObject/></XML_SERIALIZER>",
                           "<XML_SERIALIZER><SerializedObject><list><item><first>a</first></item></list>"
                           "</SerializedObject></XML_SERIALIZER>"}) {
    const std::vector<unsigned char> packet = Bytes(text);
    DevnodeValueList list;
    EXPECT_THROW(DeserializeDevnodeValues(packet.data(), packet.size(), list), Common::Error) << text;
  }
}

TEST(ElementScopes, ContextEqualityAndTheNodeSwitch) {
  using Serialization::ElementContext;
  using Serialization::MetaInfoTrait;
  std::string first = "n", second = "n";  // equal texts at different addresses
  auto traits = std::make_shared<std::vector<MetaInfoTrait>>(
      std::vector<MetaInfoTrait>{{first.c_str(), "t", "v"}});
  auto same = std::make_shared<std::vector<MetaInfoTrait>>(
      std::vector<MetaInfoTrait>{{second.c_str(), "t", "v"}});
  auto other = std::make_shared<std::vector<MetaInfoTrait>>(std::vector<MetaInfoTrait>{{"n", "t", "w"}});
  ElementContext a{"item", 0, traits, nullptr, true};
  EXPECT_TRUE(a == (ElementContext{"item", 7, same, nullptr, false}));  // version and order play no part
  EXPECT_FALSE(a == (ElementContext{"item", 0, other}));
  EXPECT_FALSE(a == (ElementContext{"item"}));
  EXPECT_FALSE((ElementContext{"item"}) == (ElementContext{"list"}));
  EXPECT_TRUE((ElementContext{"item"}) == (ElementContext{"item"}));

  auto serializer = Serialization::CreateXMLPacketSerializer(3, 0);
  int node = 0, next = 0;
  serializer->SetNode(&node);
  {
    Serialization::NodeSwitch none(*serializer, nullptr);
    EXPECT_EQ(serializer->GetNode(), &node);
    Serialization::NodeSwitch same_node(*serializer, &node);
    {
      Serialization::NodeSwitch switched(*serializer, &next);
      EXPECT_EQ(serializer->GetNode(), &next);
      serializer->SetNode(&first);
    }
    EXPECT_EQ(serializer->GetNode(), &node);
    serializer->SetNode(&second);
  }
  // Neither the empty switch nor the one to the same node puts anything back.
  EXPECT_EQ(serializer->GetNode(), &second);
}

}  // namespace
}  // namespace Agent
