// The tunnel frames against independent peers: npm @msgpack/msgpack for MessagePack and a Go program over
// encoding/gob, each frame type in both directions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ovmera/internal/comm/apn/frames.h"
#include "ovmera/internal/comm/apn/testing/peering.h"
#include "peer.h"
#include "platform/codec/testing/hex.h"
#include "test_paths.h"

namespace ovmera::comm::apn {
namespace {

using nlohmann::json;
using platform::codec::testing::Hex;
using platform::codec::testing::Unhex;
namespace peers = platform::http::testing;

// A record as a JSON object; visit(name, value, json) decides each field's form.
template <class R, class V>
json RecordJSON(const R& rec, V&& visit) {
  // Fields hands over each member with its name, and visit writes into out itself, so a visitor
  // can also leave a field out, as GoForm does with zeros.
  json out = json::object();
  R::Fields(rec, [&](const char* name, const auto& v) { visit(name, v, out); });
  return out;
}

template <class V>
void EachRecordJSON(const packet& p, V&& visit, std::vector<json>& out) {
  // A packet holds only its type and body, so the header is rebuilt from the constants. It goes
  // first, as on the wire: a frame with a body adds two entries to out, one without adds a single
  // entry.
  out.push_back(RecordJSON(header{kSignature, kVersion, p.typ}, visit));
  std::visit(
      [&](const auto& rec) {
        // monostate stands for a frame without a body. The test must be made at compile time,
        // since monostate has no Fields for RecordJSON to call.
        if constexpr (!std::is_same_v<std::decay_t<decltype(rec)>, std::monostate>) {
          out.push_back(RecordJSON(rec, visit));
        }
      },
      p.dat);
}

// The values as the MessagePack peer writes them: byte strings as {"bin": hex}, integers as numbers or,
// past 2^53, decimal texts.
const auto kMsgpackForm = [](const char* name, const auto& v, json& out) {
  using T = std::decay_t<decltype(v)>;
  if constexpr (std::is_same_v<T, std::string>) {
    out[name] = v;
  } else if constexpr (std::is_same_v<T, bytes>) {
    out[name] = json{{"bin", Hex(v.b)}};
  } else if constexpr (std::is_same_v<T, std::array<char, 4>>) {
    out[name] = json{{"bin", Hex(std::string_view(v.data(), v.size()))}};
  } else {
    // Text for every integer, small ones too, so that one comparison fits whichever form the peer
    // chose; Normalized brings the peer's side to the same shape.
    out[name] = std::to_string(v);
  }
};

// Integers as decimal texts, whichever form the peer gave them.
json Normalized(json v) {
  // Works through nested objects but leaves arrays and floats as they are, so an integer that came
  // back as a float fails the comparison. {"Ver": 1} becomes {"Ver": "1"}.
  if (v.is_object()) {
    for (auto& [k, x] : v.items()) x = Normalized(x);
  } else if (v.is_number_integer()) {
    v = std::to_string(v.get<std::int64_t>());
  }
  return v;
}

// The output is returned even when the tool failed, as a fatal assertion is not possible in a
// function with a result; the caller's json::parse then throws on text that is not JSON.
std::string RunTool(const std::string& tool, const json& request) {
  const auto run =
      peers::RunProgram({"node", "--no-warnings", test_paths::Source("tests/npm/") + tool},
                        request.dump(), 30000);
  EXPECT_EQ(run.status, 0) << run.out;
  return run.out;
}

TEST(FramePeers, MsgpackBothWays) {
  const auto frames = testing::EveryFrame();
  std::vector<json> want;
  // A flat list of records, not of frames: a heartbeat and two frames with bodies make five
  // entries, matching the consecutive values the peer decodes.
  for (const packet& p : frames) EachRecordJSON(p, kMsgpackForm, want);

  auto w = newFrameWriter("msgpack").value();
  std::string ours;
  // All frames go into one string with nothing between them, so the peer also checks that each
  // value ends exactly where the next begins.
  for (const packet& p : frames) ASSERT_TRUE(w->Append(ours, p).has_value());
  const json decoded = json::parse(RunTool("msgpack_tool.mjs", json{{"decode", Hex(ours)}}));
  ASSERT_EQ(decoded["values"].size(), want.size());
  // JSON objects compare by key, so the order in which the peer lists the fields does not matter.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Normalized(decoded["values"][i]), want[i]) << i;

  // The peer's forms: smallest integers (64-bit forms past 32 bits, where its numbers would be floats), keys
  // in reverse order, and a key we do not know in every body.
  std::vector<json> theirs = want;
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    for (auto& [k, x] : theirs[i].items()) {
      if (x.is_string()) {
        const std::string s = x.get<std::string>();
        // Integers are recognised by their text alone, so a string field of the sample frames must
        // not consist of digits only: it would be sent as a number. Byte strings are objects here
        // and are passed over.
        if (!s.empty() && s.find_first_not_of("-0123456789") == std::string::npos) {
          const long long n = std::stoll(s);
          // "200" becomes the number 200, while "4294967296" stays text and so takes the 64-bit
          // form. stoll throws on values past the signed 64-bit range.
          if (n >= INT32_MIN && n <= INT32_MAX) x = n;
        }
      }
    }
    // Only headers have FrameType, so this picks out the bodies. The unknown value nests a map and
    // a nil in an array: the reader has to skip a whole value, not one byte or scalar.
    if (!theirs[i].contains("FrameType")) theirs[i]["Extra"] = json::array({1, json{{"x", nullptr}}, "y"});
  }
  const json encoded = json::parse(RunTool("msgpack_tool.mjs", json{{"encode", theirs}}));
  platform::io::StringReader src(Unhex(encoded["hex"].get<std::string>()));
  auto r = newFrameReader("msgpack", src).value();
  // Header and Body share one stream and must be called in turn, Body with the type just read; one
  // misjudged length would upset every later frame.
  for (const packet& p : frames) {
    auto h = r->Header();
    ASSERT_TRUE(h.has_value()) << p.typ << ": " << h.error().Message();
    EXPECT_EQ(h->FrameType, p.typ);
    EXPECT_EQ(h->Sig, kSignature);
    // No body follows a heartbeat, so the next thing in the stream is another header.
    if (p.typ == kHeartbeat) continue;
    auto b = r->Body(p.typ);
    ASSERT_TRUE(b.has_value()) << p.typ << ": " << b.error().Message();
    EXPECT_TRUE(*b == p.dat) << p.typ;
  }
}

// The Go peer's flat JSON form of a frame: the header's fields, "Type", and the body's fields but zeros.
json GoForm(const packet& p) {
  // Signature and version are written out instead of taken from the constants, so a changed
  // constant shows up as a mismatch with the Go peer.
  json out = {{"Type", p.typ}, {"Sig", "tvnk"}, {"Ver", 1}};
  const auto field = [](const char* name, const auto& v, json& o) {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, std::string>) {
      if (!v.empty()) o[name] = v;
    } else if constexpr (std::is_same_v<T, bytes>) {
      if (!v.b.empty()) o[name] = Hex(v.b);
    } else if constexpr (std::is_integral_v<T>) {
      // gob does not send fields with zero values, so they are absent here too: a record with Name
      // "a" and Size 0 gives only {"Name": "a"}.
      if (v != 0) o[name] = v;
    }
  };
  // The body's fields are merged into the header's object, so a body field named Type, Sig or Ver
  // would overwrite the header's.
  std::visit(
      [&](const auto& rec) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(rec)>, std::monostate>)
          out.update(RecordJSON(rec, field));
      },
      p.dat);
  return out;
}

// The Go program is built once for the suite, and its folder lives until the last test is done.
class GobPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new peers::TempDir();
    const std::string bin = dir_->path() + "/gobpeer";
    // Cache, module path and home lie in the temporary folder, so the build neither uses nor
    // changes the user's own. The cache starts empty, hence the generous time limit.
    // GOTOOLCHAIN=local keeps go from fetching another toolchain.
    const auto run =
        peers::RunProgramApart({"/usr/bin/env", "go", "build", "-o", bin,
                                test_paths::Source("tests/ovmera/gobpeer/main.go")},
                               {{"GOCACHE", dir_->path() + "/cache"},
                                {"GOPATH", dir_->path() + "/go"},
                                {"HOME", dir_->path()},
                                {"GOTOOLCHAIN", "local"}},
                               "", 120000);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Set only after a successful build; the assertion above returns early otherwise and leaves it
    // empty.
    bin_ = bin;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static peers::TempDir* dir_;
  static std::string bin_;
};
peers::TempDir* GobPeer::dir_ = nullptr;
std::string GobPeer::bin_;

TEST_F(GobPeer, BothWays) {
  const auto frames = testing::EveryFrame();
  json want = json::array();
  for (const packet& p : frames) want.push_back(GoForm(p));

  // One writer for all frames: a gob stream describes a type once, ahead of its first value, so
  // later frames depend on earlier ones.
  auto w = newFrameWriter("gob").value();
  std::string ours;
  for (const packet& p : frames) ASSERT_TRUE(w->Append(ours, p).has_value());
  // Hex keeps the binary stream intact on its way through the text input.
  const auto decoded = peers::RunProgram({bin_, "decode"}, Hex(ours), 30000);
  ASSERT_EQ(decoded.status, 0) << decoded.out;
  EXPECT_EQ(json::parse(decoded.out), want);

  // The expectation of the first direction serves as the input of the second, so both use the same
  // flat form.
  const auto encoded = peers::RunProgram({bin_, "encode"}, want.dump(), 30000);
  ASSERT_EQ(encoded.status, 0) << encoded.out;
  platform::io::StringReader src(Unhex(encoded.out));
  auto r = newFrameReader("gob", src).value();
  for (const packet& p : frames) {
    auto h = r->Header();
    ASSERT_TRUE(h.has_value()) << p.typ << ": " << h.error().Message();
    EXPECT_EQ(h->FrameType, p.typ);
    EXPECT_EQ(h->Sig, kSignature);
    EXPECT_EQ(h->Ver, 1);
    if (p.typ == kHeartbeat) continue;
    auto b = r->Body(p.typ);
    ASSERT_TRUE(b.has_value()) << p.typ << ": " << b.error().Message();
    // Fields that were zero never crossed the wire, so equality also shows that the reader leaves
    // them at zero.
    EXPECT_TRUE(*b == p.dat) << p.typ;
  }
}

}  // namespace
}  // namespace ovmera::comm::apn
