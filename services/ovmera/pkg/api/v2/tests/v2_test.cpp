/*
 * Pins the validation messages, patching and JSON form of the v2 records. Validation runs through
 * tables of named cases, many of which change one thing in a fresh valid record; RunCases compares
 * the whole error text, so the prefixes added by outer records are fixed too. The patch test shows
 * which fields an update carries over. The JSON tests compare exact text, which fixes key order
 * and the difference between a key left out, a null and an empty value.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ovmera/pkg/api/v2/v2.h"

namespace ovmera::api::v2 {
namespace {

struct Case {
  std::string name;
  std::function<Result<void>()> validate;
  std::string error;  // empty: valid
};

// A case that passes where an error is due ends the run through ASSERT_FALSE, as there is no
// message to compare; later cases are then not tried. Other mismatches are recorded and the loop
// goes on. ASSERT_FALSE returns without a value, so this function has to return void.
void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = c.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.error) << c.name;
    }
  }
}

// Leaves the release name empty and the latest version unset. Cases pass an empty release or build
// to get a pair that fails on its current software.
SoftwareVersionPair Version(std::string release, std::string build) {
  return SoftwareVersionPair{SoftwareVersion{"", std::move(release), std::move(build)}, std::nullopt};
}

// The valid request the cases start from. It has no units, key, installer version or time zone, so
// a case that adds one tests just that part. It must stay valid, or cases that spoil one field
// could report this request's own error instead.
AgentRegistrationRequest ValidRequest() {
  AgentRegistrationRequest r;
  r.AgentId = "agent";
  r.Hostname = "host";
  r.Software.Base.AgentCoreVersion = Version("1.12.0", "1624");
  r.Platform = HostPlatform{"WINDOWS", "X64", "windows"};
  return r;
}

TEST(Validate, Enumerations) {
  // Values match in their exact case, so "x64" and "stable" are refused, and an empty text has its
  // own message. The channel messages carry no prefix; the record holding the channel adds
  // "unattended update: update channel: ".
  RunCases({
      {"family", [] { return OSFamily{"SOLARIS"}.Validate(); }, ""},
      {"no family", [] { return OSFamily{}.Validate(); }, "invalid Operating System family: no family"},
      {"other family", [] { return OSFamily{"BEOS"}.Validate(); },
       "invalid Operating System family: unsupported family 'BEOS'"},
      {"no arch", [] { return Architecture{}.Validate(); },
       "invalid Operating System target hardware architecture: no architecture"},
      {"other arch", [] { return Architecture{"x64"}.Validate(); },
       "invalid Operating System target hardware architecture: unsupported architecture 'x64'"},
      {"gateway", [] { return GatewayType{"ZMQ"}.Validate(); }, ""},
      {"no gateway", [] { return GatewayType{}.Validate(); }, "invalid Agent Gateway type: no type"},
      {"channel", [] { return AgentUpdateChannelType{"CURRENT"}.Validate(); }, ""},
      {"no channel", [] { return AgentUpdateChannelType{}.Validate(); }, "not specified"},
      {"lower-case channel", [] { return AgentUpdateChannelType{"stable"}.Validate(); },
       "unsupported 'stable'"},
      {"status", [] { return TarvishStatus{"OK"}.Validate(); },
       "invalid Tarvish status: unsupported status 'OK'"},
      {"component", [] { return DranskComponentName{}.Validate(); },
       "invalid Dransk agent unit component name: no name"},
  });
}

TEST(Validate, SoftwareVersions) {
  // Lengths on both sides of the limit: 64 is accepted, 65 refused. The lambdas hold these by
  // reference, which works because RunCases calls them before the test returns.
  const std::string name64(64, 'n');
  const std::string name65(65, 'n');
  RunCases({
      {"empty", [] { return SoftwareVersion{}.Validate(); }, "invalid software version: no release id"},
      {"no build",
       [] {
         return SoftwareVersion{"", "1.0.0", ""}.Validate();
       },
       "invalid software version: no build number"},
      {"name of 64",
       [&] {
         return SoftwareVersion{name64, "1.0.0", "1"}.Validate();
       },
       ""},
      {"name of 65",
       [&] {
         return SoftwareVersion{name65, "1.0.0", "1"}.Validate();
       },
       "invalid software version: length of '" + name65 +
           "' release name exceeds maximum allowed length of 64 symbols"},
      {"pair current", [] { return Version("", "1").Validate(); },
       "invalid software version pair: invalid currently installed software: invalid software version: no "
       "release id"},
      {"pair latest",
       [] {
         // The current version is good here, so the message shows that a latest version is checked
         // once it is set.
         auto pair = Version("1", "1");
         pair.Latest = SoftwareVersion{"", "2", ""};
         return pair.Validate();
       },
       "invalid software version pair: invalid the latest available software: invalid software version: no "
       "build "
       "number"},
  });
  EXPECT_EQ((SoftwareVersion{"", "1.12.0", "1624"}.Format()), "1.12.0+1624");
  EXPECT_EQ((SoftwareVersion{"beta", "1.12.0", "1624"}.Format()), "1.12.0-beta+1624");
}

TEST(Validate, AgentSoftware) {
  // Returns a callable that makes a base with a good core version, applies the change and
  // validates. The change comes last so that it can also undo the core version, as the first case
  // does. It is captured by copy because the parameter is gone when the case runs.
  auto base = [](std::function<void(AgentSoftwareBase&)> change) {
    return [change] {
      AgentSoftwareBase b;
      b.AgentCoreVersion = Version("1.0.0", "1");
      change(b);
      return b.Validate();
    };
  };
  auto out = [](std::function<void(AgentSoftwareOut&)> change) {
    return [change] {
      AgentSoftwareOut o;
      o.Base.AgentCoreVersion = Version("1.0.0", "1");
      change(o);
      return o.Validate();
    };
  };
  const std::string unit65(65, 'u');
  // Limits are tried from both sides: 64 and 65 for a unit name, 128 and 129 for the distribution
  // type. An unset distribution type passes, while a present but empty one is refused.
  RunCases({
      {"core version", base([](auto& b) { b.AgentCoreVersion = {}; }),
       "Agent Core version: invalid software version pair: invalid currently installed software: invalid "
       "software "
       "version: no release id"},
      {"unit of 64", base([](auto& b) {
         b.AgentUnits = {{std::string(64, 'u'), Version("1", "1")}};
       }),
       ""},
      {"unit of 65", base([&](auto& b) {
         b.AgentUnits = {{unit65, Version("1", "1")}};
       }),
       "length of '" + unit65 + "' unit name exceeds maximum allowed length of 64 symbols"},
      {"unit version", base([](auto& b) {
         b.AgentUnits = {{"ok", Version("1", "1")}, {"bad", Version("1", "")}};
       }),
       "unit (bad): invalid software version pair: invalid currently installed software: invalid software "
       "version: "
       "no build number"},
      {"metadata", base([](auto& b) { b.Metadata.DranskAgentUnit.emplace(); }),
       "metadata: invalid agent metadata: invalid Dransk agent unit metadata: no components"},
      {"empty distribution", base([](auto& b) { b.DistributionType = ""; }), "empty distribution type"},
      {"distribution of 128", base([](auto& b) { b.DistributionType = std::string(128, 'd'); }), ""},
      {"distribution of 129", base([](auto& b) { b.DistributionType = std::string(129, 'd'); }),
       "length of '" + std::string(129, 'd') +
           "' distribution type exceeds maximum allowed length of 128 symbols"},
      {"out: base error unchanged", out([](auto& o) { o.Base.DistributionType = ""; }),
       "empty distribution type"},
      {"out: automatic without settings", out([](auto& o) { o.UpdateAutomatically = true; }),
       "automatic update flag: incorrect value (true)"},
      {"out: flags differ", out([](auto& o) {
         // The outer flag stays false while the settings say true. The two must agree, and the
         // message shows the outer value.
         o.UnattendedUpdate.emplace();
         o.UnattendedUpdate->In = {"STABLE", true, std::nullopt};
       }),
       "automatic update flag: incorrect value (false)"},
      {"out: bad channel", out([](auto& o) {
         o.UpdateAutomatically = true;
         o.UnattendedUpdate.emplace();
         o.UnattendedUpdate->In = {"stable", true, std::nullopt};
       }),
       "unattended update: update channel: unsupported 'stable'"},
      {"out: bad window", out([](auto& o) {
         // Both flags are false and so agree; the window is still checked, though automatic
         // updates are off.
         o.UnattendedUpdate.emplace();
         o.UnattendedUpdate->In = {"STABLE", false, TimeWindow{"9:00:00", "10:00:00", {}}};
       }),
       "unattended update: maintenance window: time window: days of week collection is empty"},
  });
}

TEST(Validate, RegistrationRequest) {
  auto request = [](std::function<void(AgentRegistrationRequest&)> change) {
    return [change] {
      auto r = ValidRequest();
      change(r);
      return r.Validate();
    };
  };
  // Adds the unit that makes the key required, with a good version so that the unit itself passes,
  // and a key of the given number of characters.
  auto brimwald = [](std::size_t key) {
    return [key](AgentRegistrationRequest& r) {
      r.Software.Base.AgentUnits = {{"brimwald", Version("1", "1")}};
      r.ZmqPublicKey = std::string(key, 'k');
    };
  };
  const std::string kLabel = "invalid agent registration request: ";
  // With a unit named "brimwald", an empty key has its own message, 40 and 41 characters pass, and
  // 39 and 42 do not; without the unit even "short" passes. Time zone and installer version may be
  // unset, but once set they are checked, so an empty time zone is an error and not a missing one.
  RunCases({
      {"valid", request([](auto&) {}), ""},
      {"no id", request([](auto& r) { r.AgentId.clear(); }), kLabel + "no agent id"},
      {"no hostname", request([](auto& r) { r.Hostname.clear(); }), kLabel + "no hostname"},
      {"software", request([](auto& r) { r.Software.Base.AgentCoreVersion.Current.BuildNumber.clear(); }),
       kLabel + "agent software: Agent Core version: invalid software version pair: invalid currently "
                "installed software: "
                "invalid software version: no build number"},
      {"installer version", request([](auto& r) { r.InstallerVersion = SoftwareVersion{}; }),
       kLabel + "agent installer version: invalid software version: no release id"},
      {"platform name", request([](auto& r) { r.Platform.Name.clear(); }),
       kLabel + "invalid host platform: no Operating System name"},
      {"platform family", request([](auto& r) { r.Platform.Family = "DOS"; }),
       kLabel + "invalid host platform: invalid Operating System family: unsupported family 'DOS'"},
      {"tag of 128", request([](auto& r) { r.DeploymentTag = std::string(128, 't'); }), ""},
      {"tag of 129", request([](auto& r) { r.DeploymentTag = std::string(129, 't'); }),
       kLabel + "length of '" + std::string(129, 't') +
           "' deployment tag exceeds maximum allowed length of 128 symbols"},
      {"brimwald without key", request(brimwald(0)), kLabel + "no Brimwald agent unit public ZeroMQ key"},
      {"brimwald key of 39", request(brimwald(39)),
       kLabel + "Brimwald agent unit public ZeroMQ key '" + std::string(39, 'k') + "' has unexpected length"},
      {"brimwald key of 40", request(brimwald(40)), ""},
      {"brimwald key of 41", request(brimwald(41)), ""},
      {"brimwald key of 42", request(brimwald(42)),
       kLabel + "Brimwald agent unit public ZeroMQ key '" + std::string(42, 'k') + "' has unexpected length"},
      {"key not looked at without brimwald", request([](auto& r) { r.ZmqPublicKey = "short"; }), ""},
      {"time zone", request([](auto& r) { r.TimeZone = TimeZone{"+03:00"}; }),
       kLabel + "parsing time zone '+03:00': +03:00: invalid format: unexpected length 6"},
      {"empty time zone", request([](auto& r) { r.TimeZone = TimeZone{""}; }),
       kLabel + "parsing time zone '': : invalid format: unexpected length 0"},
  });
}

TEST(Validate, Metadata) {
  // The complete flag makes missing parts an error. Without it an empty record passes, but a part
  // that is present is still checked.
  auto tarvish = [](bool complete, std::function<void(TarvishMetadataIn&)> change) {
    return [complete, change] {
      TarvishMetadataIn t;
      change(t);
      return t.Validate(complete);
    };
  };
  // Fills what a complete record needs; cases then remove or spoil one part. The three lists are
  // present but empty, which is enough, while a reset one gives an error such as "no storage
  // tiers".
  auto fullTarvish = [](TarvishMetadataIn& t) {
    t.ModelName = "m";
    t.Status = TarvishStatus{"HEALTHY"};
    t.Version = Version("1", "1");
    t.Storage.emplace();
    t.Applications.emplace();
    t.Services.emplace();
    t.CPUCoreNumber = 4;
    t.RAM = 1024;
  };
  const std::string kT = "invalid Tarvish unit metadata: ";
  const std::string kD = "invalid Dransk agent unit metadata: ";
  // An empty model name gives the same message as an unset one, but zero and unset counts are told
  // apart: "zero CPU cores provisioned" against "no provisioned CPU cores". Zero RAM is refused
  // even when completeness is not asked for.
  RunCases({
      {"tarvish empty, not complete", tarvish(false, [](auto&) {}), ""},
      {"tarvish empty, complete", tarvish(true, [](auto&) {}), kT + "no model name"},
      {"tarvish empty model", tarvish(false, [](auto& t) { t.ModelName = ""; }), kT + "no model name"},
      {"tarvish complete with empty lists", tarvish(true, fullTarvish), ""},
      {"tarvish no storage", tarvish(true, [&](auto& t) { fullTarvish(t), t.Storage.reset(); }),
       kT + "no storage tiers"},
      {"tarvish tier",
       tarvish(false,
               [](auto& t) {
                 // Positions in the metadata messages count from 0, so the faulty second tier is
                 // number 1.
                 t.Storage = std::vector<TarvishStorageTier>{{"a", 1, 0}, {std::nullopt, 0, 0}};
               }),
       kT + "storage tier 1: invalid Tarvish storage tier: non-positive capacity"},
      {"tarvish application",
       tarvish(false,
               [](auto& t) {
                 t.Applications = std::vector<TarvishApplication>{{"app", ""}};
               }),
       kT + "application 0: invalid Tarvish application: no version"},
      {"tarvish service",
       tarvish(false,
               [](auto& t) {
                 t.Services = std::vector<TarvishService>{{"", "up"}};
               }),
       kT + "service 0: invalid Tarvish service: no name"},
      {"tarvish status", tarvish(false, [](auto& t) { t.Status = TarvishStatus{"SICK"}; }),
       kT + "invalid Tarvish status: unsupported status 'SICK'"},
      {"tarvish zero cpu", tarvish(true, [&](auto& t) { fullTarvish(t), t.CPUCoreNumber = 0; }),
       kT + "zero CPU cores provisioned"},
      {"tarvish no cpu", tarvish(true, [&](auto& t) { fullTarvish(t), t.CPUCoreNumber.reset(); }),
       kT + "no provisioned CPU cores"},
      {"tarvish no ram", tarvish(true, [&](auto& t) { fullTarvish(t), t.RAM.reset(); }),
       kT + "no provisioned RAM"},
      {"tarvish zero ram", tarvish(false, [](auto& t) { t.RAM = 0; }), kT + "zero amount of RAM provisioned"},
      {"backup not complete", [] { return BackupAgentUnitMetadata{}.Validate(false); }, ""},
      {"backup complete", [] { return BackupAgentUnitMetadata{}.Validate(true); },
       "invalid backup agent unit metadata: no 'inside VM' flag"},
      {"backup tesslorn",
       [] {
         // A present Tesslorn is checked even though completeness is not asked for, and its error
         // is wrapped in the backup unit's.
         BackupAgentUnitMetadata b;
         b.TESSLORN = Tesslorn{"model", "disk", 10, 0, 0, false};
         return b.Validate(false);
       },
       "invalid backup agent unit metadata: invalid Tesslorn: zero TESSLORN size"},
      {"dransk empty list", [] { return DranskAgentMetadata{std::vector<DranskComponent>{}}.Validate(); },
       ""},
      {"dransk null", [] { return DranskAgentMetadata{}.Validate(); }, kD + "no components"},
      {"dransk second component",
       [] {
         // The first component passes with just its name filled in, so the message must point at
         // the second, number 1. As the cases above show, an empty list passes but a null one does
         // not.
         return DranskAgentMetadata{std::vector<DranskComponent>{{"BRAKMOOR", {}, ""}, {"X", {}, ""}}}
             .Validate();
       },
       "invalid Dransk agent unit metadata: component 1: invalid Dransk agent unit component: invalid Dransk "
       "agent "
       "unit component name: unsupported name 'X'"},
      {"agent metadata checks its parts completely",
       [] {
         // The empty unit would pass Validate(false); failing here shows that AgentMetadata asks
         // its parts for a complete record.
         AgentMetadata m;
         m.TarvishUnit.emplace();
         return m.Validate();
       },
       "invalid agent metadata: " + kT + "no model name"},
      {"agent metadata backup first",
       [] {
         // Both units are incomplete, and the backup unit's error is the one returned, so its
         // check comes first.
         AgentMetadata m;
         m.TarvishUnit.emplace();
         m.BackupAgentUnit.emplace();
         return m.Validate();
       },
       "invalid agent metadata: invalid backup agent unit metadata: no 'inside VM' flag"},
  });
}

TEST(Validate, NetworkGatewaysAndConfigurations) {
  // Starts from one interface with an IPv4 and an IPv6 notation, which the first case shows to be
  // valid together with DNS servers.
  auto network = [](std::function<void(AgentNetwork&)> change) {
    return [change] {
      AgentNetwork n;
      n.NetworkInterfaces = {{{"192.0.2.10/24", "2001:db8::1/64"}, "aa:bb"}};
      change(n);
      return n.Validate();
    };
  };
  const std::string kN = "agent host network: ";
  // Positions count from 1 here, unlike in the metadata messages. The bad CIDR follows the two
  // notations of the starting interface and so is item #3; its prefix 33 exceeds the 32 bits of an
  // IPv4 address.
  RunCases({
      {"network", network([](auto& n) {
         n.DNSServerIPAddresses = {"192.0.2.53", "2001:db8::53"};
       }),
       ""},
      {"no interfaces", network([](auto& n) { n.NetworkInterfaces.clear(); }),
       kN + "no network interface descriptions"},
      {"first interface", network([](auto& n) { n.NetworkInterfaces[0].CIDRNotations.clear(); }),
       kN + "network interface: item #1: no CIDR notations"},
      {"bad CIDR", network([](auto& n) { n.NetworkInterfaces[0].CIDRNotations.push_back("192.0.2.1/33"); }),
       kN + "network interface: item #1: CIDR notations: item #3: invalid CIDR address: 192.0.2.1/33"},
      {"CIDR without prefix", network([](auto& n) { n.NetworkInterfaces[0].CIDRNotations = {"192.0.2.1"}; }),
       kN + "network interface: item #1: CIDR notations: item #1: invalid CIDR address: 192.0.2.1"},
      {"second DNS entry", network([](auto& n) {
         n.DNSServerIPAddresses = {"192.0.2.53", "dns.example"};
       }),
       kN + "DNS server IP addresses: item #2: invalid IP address representation dns.example"},
      {"gateway state",
       [] {
         return AgentGatewayState{"g", "APN", "https://gw.example:443"}.Validate();
       },
       ""},
      {"gateway no id",
       [] {
         return AgentGatewayState{"", "APN", "x"}.Validate();
       },
       "invalid Agent Gateway state: no gateway id"},
      {"gateway no location",
       [] {
         return AgentGatewayState{"g", "APN", ""}.Validate();
       },
       "invalid Agent Gateway state: no gateway location"},
      {"gateway type",
       [] {
         return AgentGatewayState{"g", "TCP", "https://gw"}.Validate();
       },
       "invalid Agent Gateway state: invalid Agent Gateway type: unsupported type 'TCP'"},
      {"event",
       [] {
         // The agent id is filled, leaving the gateway id missing. The empty event in the next
         // case lacks both and reports the agent id, which is therefore checked first.
         return AgentConnectionStateChangeEvent{"a", "", {}, true, 1}.Validate();
       },
       "invalid connection state change event: no Agent Gateway id"},
      {"event agent", [] { return AgentConnectionStateChangeEvent{}.Validate(); },
       "invalid connection state change event: no agent id"},
      {"configuration unit", [] { return AgentUnitConfigurationOut{}.Validate(); }, "no agent unit name"},
      {"configuration name",
       [] {
         return AgentUnitConfigurationAttributes{"u", ""}.Validate();
       },
       "no configuration name"},
  });
  // The bracket of the IPv6 host is never closed, so the location does not parse. Just the prefix
  // is compared, which leaves the parser's own wording open.
  auto bad = AgentGatewayState{"g", "APN", "http://[::1"}.Validate();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("invalid Agent Gateway state: invalid gateway location: "));
}

TEST(Patch, TakesOverPresentFields) {
  TarvishMetadataOut tarvish;
  tarvish.In.ModelName = "old";
  tarvish.In.CPUCoreNumber = 4;
  tarvish.In.Storage = std::vector<TarvishStorageTier>{{"a", 1, 1}};
  TarvishMetadataOut update;
  update.In.ModelName = "new";
  // The update sets the CPU count and RAM, yet the checks below expect 4 to stay and RAM to remain
  // unset: Patch does not take these two over.
  update.In.CPUCoreNumber = 8;
  update.In.RAM = 2048;
  // An empty list counts as present and is taken over.
  update.In.Applications.emplace();
  tarvish.Patch(update);
  EXPECT_EQ(tarvish.In.ModelName, "new");
  EXPECT_EQ(tarvish.In.CPUCoreNumber, 4u);
  EXPECT_FALSE(tarvish.In.RAM);
  ASSERT_TRUE(tarvish.In.Storage);
  EXPECT_EQ(tarvish.In.Storage->size(), 1u);
  ASSERT_TRUE(tarvish.In.Applications);
  EXPECT_TRUE(tarvish.In.Applications->empty());

  BackupAgentUnitMetadata backup;
  backup.Components = std::vector<std::string>{"a"};
  backup.InsideVM = false;
  backup.VMHostType = "esx";
  BackupAgentUnitMetadata change;
  // Presence decides and not size, so this empty list replaces the old one. The update leaves the
  // host type unset, and "esx" survives.
  change.Components = std::vector<std::string>{};
  change.InsideVM = true;
  change.ParallelBackupCount = 3;
  backup.Patch(change);
  ASSERT_TRUE(backup.Components);
  EXPECT_TRUE(backup.Components->empty());
  EXPECT_EQ(backup.InsideVM, true);
  EXPECT_EQ(backup.ParallelBackupCount, 3u);
  EXPECT_EQ(backup.VMHostType, "esx");
}

TEST(JSON, RegistrationRequestForm) {
  auto r = ValidRequest();
  // The software fields stand at the top level beside the id, not under a key of their own. Of the
  // unset parts, installer_version is written as null, while timezone and distribution_type leave
  // no key.
  EXPECT_EQ(
      platform::ToJsonText(r),
      R"({"id":"agent","hostname":"host","core_version":{"current":{"release_id":"1.12.0","build":"1624"}},)"
      R"("meta":{},"auto_update":false,"installer_version":null,)"
      R"("platform":{"family":"WINDOWS","arch":"X64","name":"windows","version_major":0,"version_minor":0}})");
  // Set but empty differs from unset: both keys now appear with an empty text. The time zone is
  // the last key, so ends_with can find it.
  r.TimeZone = TimeZone{""};
  r.Software.Base.DistributionType = "";
  EXPECT_TRUE(platform::ToJsonText(r).ends_with(R"("timezone":""})"));
  EXPECT_NE(platform::ToJsonText(r).find(R"("distribution_type":"")"), std::string::npos);
}

TEST(JSON, AbsentAndPresentOptionals) {
  // Keys are read in any case. An empty list is present, while a null and a missing key both read
  // as unset.
  auto t = platform::ParseJson<TarvishMetadataOut>(
      R"({"MODEL_NAME":"m","storage":[],"applications":null,"cpu":2,"last_update_time":"Tue, 05 Mar 2024 14:07:09 +0300"})");
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(t->In.ModelName, "m");
  ASSERT_TRUE(t->In.Storage);
  EXPECT_FALSE(t->In.Applications);
  EXPECT_FALSE(t->In.Services);
  EXPECT_EQ(t->In.CPUCoreNumber, 2u);
  EXPECT_EQ(t->UpdatedAt.Offset, 10800);
  // Unset lists and numbers are written as null, so services and ram, missing from the input, show
  // up here. The time keeps its own +0300.
  EXPECT_EQ(platform::ToJsonText(*t),
            R"({"model_name":"m","storage":[],"applications":null,"services":null,"cpu":2,"ram":null,)"
            R"("last_update_time":"Tue, 05 Mar 2024 14:07:09 +0300"})");

  auto unit =
      platform::ParseJson<SoftwareUnit>(R"({"name":"u","version":{"current":{"release_id":"1","build":"2"}},)"
                                        R"("meta":{"schema_ver":3,"format":"json","meta":"eyJhIjoxfQ=="}})");
  ASSERT_TRUE(unit) << unit.error().Message();
  ASSERT_TRUE(unit->Metadata);
  // Meta is Base64 in JSON and raw bytes in memory: these seven bytes make 12 characters, two of
  // them padding.
  EXPECT_EQ(unit->Metadata->Meta.Data, R"({"a":1})");
  EXPECT_EQ(platform::ToJsonText(*unit),
            R"({"name":"u","version":{"current":{"release_id":"1","build":"2"}},)"
            R"("meta":{"schema_ver":3,"format":"json","meta":"eyJhIjoxfQ=="}})");

  auto config = platform::ParseJson<AgentUnitConfigurationOutList>(
      R"({"items":[{"unit":"u","name":"n","tenant_id":"t","id":"i","checksum":{"value":"v","algorithm":"SHA256"},)"
      R"("payload":{"data":"aGk="}}]})");
  ASSERT_TRUE(config) << config.error().Message();
  ASSERT_EQ(config->Items.size(), 1u);
  // Attributes are nested twice in memory but flat in JSON, where unit, tenant_id and id share one
  // object.
  EXPECT_EQ(config->Items[0].Attributes.Attributes.UnitName, "u");
  EXPECT_EQ(config->Items[0].Payload.Data.Data, "hi");
  // An empty list is left out, key included.
  EXPECT_EQ(platform::ToJsonText(AgentUnitConfigurationOutList{}), "{}");
}

}  // namespace
}  // namespace ovmera::api::v2
