#include "schedule/lib/task_record.h"

#include <bitset>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace SchedulerVer3 {
namespace {

struct Named {
  std::uint32_t value;
  const char* name;
};

template <std::size_t N>
const char* Lookup(const Named (&table)[N], std::uint32_t value) {
  for (const Named& row : table) {
    if (row.value == value) return row.name;
  }
  return "?";
}

// A table whose entry i names bit i, or value i (null: no name).
template <std::size_t N>
const char* ByBit(const char* const (&table)[N], std::uint32_t bit) {
  if (bit == 0 || (bit & (bit - 1)) != 0) return "?";
  unsigned index = 0;
  while ((bit >> index) != 1) ++index;
  return index < N && table[index] != nullptr ? table[index] : "?";
}
template <std::size_t N>
const char* ByValue(const char* const (&table)[N], std::uint32_t value) {
  return value < N && table[value] != nullptr ? table[value] : "?";
}

const char* const kTaskFlags[] = {
    "ENABLED",   "AUTODELETE",     "ONCE",           "EXECUTED",        "TIME",           "LOGON",
    "RESERVED1", "OR_LATER",       "STARTUP",        "SHUTDOWN",        "ACCOUNT",        "HIDDEN",
    "RESERVED2", "WAIT_SHUTDOWN",  "TEMPORARY",      "TOKEN",           "RESERVED3",      "RESERVED4",
    "RESERVED5", "RESERVED6",      "RESERVED7",      "RESERVED8",       "NO_WAIT_LOGOFF", "RESERVED9",
    "USE_SHOW_WINDOW", "DELAY_OR_LOGON", "REBOOT",   "ONCE_DAY_RUN",    "DEFAULT_PROFILE", "NO_ROAM_PROFILE",
    "JOIN_EXEC_APP",   "LOCAL_SYSTEM"};
const char* const kTaskFlagsEx[] = {
    "INDIRECT",          "SHELL",
    "SHELL_AUTO",        "LOGON_SERVICE",
    "VISTA_LIMITED",     "WHEN_IDLE",
    "UTC_TIME",          "BARE_METAL",
    "LOGON_EX",          "LOGOFF_EX",
    "WHEN_LOGGED_OFF",   "TASK_FINISH",
    "WHEN_TIME_INTERVAL", "WHEN_TIME_SINCE_LAST_BACKUP",
    "WHEN_HOST_AVAILABLE", "RETRY_FAILED",
    "ON_DEVICE_CHANGED", "MAX_DELAY_FOR_TRIGGER",
    "EVENT_LOG_MESSAGE", "RESERVED1",
    "UNIQUE",            "EXCLUSIVE",
    "RUN_AFTER_DELAY",   "WHEN_DEVICE_CHANGED",
    "SYSTEM_WAKE_UP",    "TIME_INTERVAL_IN_UTC",
    "CLEAR_LATER_MUTEXES_AFTER_RUN", "SKIP_RUN",
    "HAS_POLICY_DISABLE_FEATURE", "IGNORE_POLICY",
    "RESERVED2",         "IS_RPC_SERVER"};
const char* const kTaskFlagsEx2[] = {
    "PREVENT_FROM_SLEEPING", "ORDERED_RUN_CLIENT", "LOCAL_SERVICE", "NETWORK_SERVICE", "WHEN_AC",
    "SLEEP_INTERVAL_IN_UTC", "UNLESS_ON_BANNED_WIFI", "ON_AC", "WHEN_IP_RANGES", "EXCLUDE_IP_RANGES",
    "UNLESS_ON_METERED_CONNECTION", "WHEN_ON_ALLOWED_WIFI"};
const char* const kConditions[] = {
    "LOGON",          "STARTUP",     "MUTEXES",      "RESERVED1",  "PROCESSES",          "RESERVED2",
    "ONCE_DAY",       "IDLE",        "LOGGED_OFF",   "TIME_INTERVAL", "HOST_AVAILABLE",  "LAST_BACKUP",
    "DEVICE_CHANGED", "POSTPONE_RUN", "AC",          "BANNED_WIFI", "EXEC_DELAY",        "IP_RANGES",
    "METERED_CONNECTION", "ALLOWED_WIFI"};
const char* const kServiceKept[] = {
    "DELETED", "ELEVATED", "WAITING_STATE_CHECKED", "ORDERED_RUN_NOT_CONFIRMED", "CLONED", "IP_RANGES_MATCHED",
    "BANNED_WIFIS_MATCHED", "ALLOWED_WIFI_MATCHED"};
const char* const kCapabilities[] = {
    "BANNED_WIFI",        "SEVERAL_TIMES_A_DAY", "BATTERY_LEVEL",       "DRIVE_SPACE_DELTA",
    "ON_SHUTDOWN",        "ON_AC",               "EXEC_DELAY",          "WHEN_IP_RANGES",
    "WHEN_LOGGED_OFF",    "ON_LOGON_EX",         "ON_LOGOFF_EX",        "ON_TASK_FINISH",
    "WHEN_TIME_INTERVAL", "WHEN_TIME_SINCE_LAST_BACKUP", "WHEN_HOST_AVAILABLE", "WHEN_IDLE",
    "METERED_CONNECTION", "REBOOT_VS_POWER_OFF", "AUTO_ENABLE",         "EVENT_LOG_MESSAGE",
    "SYSTEM_WAKE_UP",     "ON_STARTUP",          "ALLOWED_WIFI",        "SECONDS",
    nullptr,              "DEVICE_CHANGED",      "CUSTOM_ALARM",        "DEVICE_CHANGED_EX",
    nullptr,              nullptr,               "PREVENT_FROM_SLEEPING", "WHEN_AC"};
const Named kServiceState[] = {{0x1, "SHUTDOWN"},      {0x2, "NO_NETWORK"},         {0x4, "PREVENTED_FROM_SLEEP"},
                               {0x8, "ON_METERED_CONNECTION"}, {0x8000000, "SUSPEND"}, {0x10000000, "POSTPONE_RUN"},
                               {0x20000000, "AC"}};
const Named kExecFlags[] = {{0x08000000, "CREATE_NO_WINDOW"},     {0x20, "NORMAL_PRIORITY_CLASS"},
                            {0x40, "IDLE_PRIORITY_CLASS"},        {0x80, "HIGH_PRIORITY_CLASS"},
                            {0x100, "REALTIME_PRIORITY_CLASS"},   {0x4000, "BELOW_NORMAL_PRIORITY_CLASS"},
                            {0x8000, "ABOVE_NORMAL_PRIORITY_CLASS"}};
const char* const kUnicastFlags[] = {"DNS_ELIGIBLE", "TRANSIENT"};
const char* const kAdapterFlags[] = {"DDNS_ENABLED",  "REGISTER_ADAPTER_SUFFIX",    "DHCP_ENABLED", "RECEIVE_ONLY",
                                     "NO_MULTICAST",  "IPV6_OTHER_STATEFUL_CONFIG", "NETBIOS_OVER_TCPIP_ENABLED",
                                     "IPV4_ENABLED",  "IPV6_ENABLED",               "IPV6_MANAGE_ADDRESS_CONFIG"};
const char* const kConnectionState[] = {"MODEM", "LAN", "PROXY", "MODEM_BUSY", "RAS_INSTALLED", "OFFLINE",
                                        "CONFIGURED"};
const Named kConnectionCost[] = {{0x1, "UNRESTRICTED"},     {0x2, "FIXED"},        {0x4, "VARIABLE"},
                                 {0x10000, "OVERDATALIMIT"}, {0x20000, "CONGESTED"}, {0x40000, "ROAMING"},
                                 {0x80000, "APPROACHINGDATALIMIT"}};
const char* const kWirelessFlags[] = {"CONNECTED",       "HAS_PROFILE",    "CONSOLE_USER_PROFILE",
                                      "INTERWORKING_SUPPORTED", "HOTSPOT2_ENABLED", "ANQP_SUPPORTED",
                                      "HOTSPOT2_DOMAIN", "HOTSPOT2_ROAMING", "AUTO_CONNECT_FAILED"};

const char* const kScheduleTypes[] = {"daily", "weekly", "monthlydate", "monthlydow", "monthlyex"};
const char* const kTaskStates[] = {"idle", "waiting", "running"};
const char* const kRunReasons[] = {
    "NONE",         "MANUAL",        "RESERVED1",     "RESERVED2",    "LOGOFF",      "LOGON_DELAYED",
    "LOGON_NORMAL", "STARTUP",       "TIME_NORMAL",   "TIME_DELAYED", "TIME_REPEATED", "DRIVE_SPACE",
    "BARE_METAL",   "TASK_FINISHED", "RETRY_FAILED",  "DEVICE_CHANGED", "RESERVED3", "EVENT_LOG_MESSAGE",
    "UNIQUE",       "RESERVED4",     "CUSTOM_ALARM",  "SHUTDOWN",     "POSTPONE_RUN", "AC"};
const char* const kProducts[] = {"none", "test", "agent", "connector", "credentials", "authentication", "setup"};
const char* const kOsKinds[] = {"NONE", "QUENLOR", "WINDOWS", "LINUX", "MACOS"};
const char* const kOperationalStatus[] = {nullptr,   "UP",      "DOWN",        "TESTING",
                                          "UNKNOWN", "DORMANT", "NOT_PRESENT", "LOWER_LAYER_DOWN"};
const char* const kWirelessTypes[] = {nullptr, "INFRASTRUCTURE", "INDEPENDENT", "ANY"};

// Interface types 1 to 196 by value.
const char* const kInterfaceTypes[] = {
    nullptr, "OTHER", "REGULAR_1822", "HDH_1822", "DDN_X25", "RFC877_X25", "ETHERNET_CSMACD", "IS088023_CSMACD",
    "ISO88024_TOKENBUS", "ISO88025_TOKENRING", "ISO88026_MAN", "STARLAN", "PROTEON_10MBIT", "PROTEON_80MBIT",
    "HYPERCHANNEL", "FDDI", "LAP_B", "SDLC", "DS1", "E1", "BASIC_ISDN", "PRIMARY_ISDN", "PROP_POINT2POINT_SERIAL",
    "PPP", "SOFTWARE_LOOPBACK", "EON", "ETHERNET_3MBIT", "NSIP", "SLIP", "ULTRA", "DS3", "SIP", "FRAMERELAY",
    "RS232", "PARA", "ARCNET", "ARCNET_PLUS", "ATM", "MIO_X25", "SONET", "X25_PLE", "ISO88022_LLC", "LOCALTALK",
    "SMDS_DXI", "FRAMERELAY_SERVICE", "V35", "HSSI", "HIPPI", "MODEM", "AAL5", "SONET_PATH", "SONET_VT",
    "SMDS_ICIP", "PROP_VIRTUAL", "PROP_MULTIPLEXOR", "IEEE80212", "FIBRECHANNEL", "HIPPIINTERFACE",
    "FRAMERELAY_INTERCONNECT", "AFLANE_8023", "AFLANE_8025", "CCTEMUL", "FASTETHER", "ISDN", "V11", "V36",
    "G703_64K", "G703_2MB", "QLLC", "FASTETHER_FX", "CHANNEL", "IEEE80211", "IBM370PARCHAN", "ESCON", "DLSW",
    "ISDN_S", "ISDN_U", "LAP_D", "IPSWITCH", "RSRB", "ATM_LOGICAL", "DS0", "DS0_BUNDLE", "BSC", "ASYNC", "CNR",
    "ISO88025R_DTR", "EPLRS", "ARAP", "PROP_CNLS", "HOSTPAD", "TERMPAD", "FRAMERELAY_MPI", "X213", "ADSL",
    "RADSL", "SDSL", "VDSL", "ISO88025_CRFPRINT", "MYRINET", "VOICE_EM", "VOICE_FXO", "VOICE_FXS",
    "VOICE_ENCAP", "VOICE_OVERIP", "ATM_DXI", "ATM_FUNI", "ATM_IMA", "PPPMULTILINKBUNDLE", "IPOVER_CDLC",
    "IPOVER_CLAW", "STACKTOSTACK", "VIRTUALIPADDRESS", "MPC", "IPOVER_ATM", "ISO88025_FIBER", "TDLC",
    "GIGABITETHERNET", "HDLC", "LAP_F", "V37", "X25_MLP", "X25_HUNTGROUP", "TRANSPHDLC", "INTERLEAVE", "FAST",
    "IP", "DOCSCABLE_MACLAYER", "DOCSCABLE_DOWNSTREAM", "DOCSCABLE_UPSTREAM", "A12MPPSWITCH", "TUNNEL",
    "COFFEE", "CES", "ATM_SUBINTERFACE", "L2_VLAN", "L3_IPVLAN", "L3_IPXVLAN", "DIGITALPOWERLINE",
    "MEDIAMAILOVERIP", "DTM", "DCN", "IPFORWARD", "MSDSL", "IEEE1394", "IF_GSN", "DVBRCC_MACLAYER",
    "DVBRCC_DOWNSTREAM", "DVBRCC_UPSTREAM", "ATM_VIRTUAL", "MPLS_TUNNEL", "SRP", "VOICEOVERATM",
    "VOICEOVERFRAMERELAY", "IDSL", "COMPOSITELINK", "SS7_SIGLINK", "PROP_WIRELESS_P2P", "FR_FORWARD", "RFC1483",
    "USB", "IEEE8023AD_LAG", "BGP_POLICY_ACCOUNTING", "FRF16_MFR_BUNDLE", "H323_GATEKEEPER", "H323_PROXY",
    "MPLS", "MF_SIGLINK", "HDSL2", "SHDSL", "DS1_FDL", "POS", "DVB_ASI_IN", "DVB_ASI_OUT", "PLC", "NFAS",
    "TR008", "GR303_RDT", "GR303_IDT", "ISUP", "PROP_DOCS_WIRELESS_MACLAYER", "PROP_DOCS_WIRELESS_DOWNSTREAM",
    "PROP_DOCS_WIRELESS_UPSTREAM", "HIPERLAN2", "PROP_BWA_P2MP", "SONET_OVERHEAD_CHANNEL",
    "DIGITAL_WRAPPER_OVERHEAD_CHANNEL", "AAL2", "RADIO_MAC", "ATM_RADIO", "IMT", "MVL", "REACH_DSL",
    "FR_DLCI_ENDPT", "ATM_VCI_ENDPT", "OPTICAL_CHANNEL", "OPTICAL_TRANSPORT"};
static_assert(std::size(kInterfaceTypes) == 197);
const Named kLaterInterfaceTypes[] = {{237, "IEEE80216_WMAN"}, {243, "WWANPP"}, {244, "WWANPP2"}, {259, "IEEE802154"}};

}  // namespace

bool IsDateSet(const ScheduleDate& date) noexcept {
  return date.day >= 1 && date.day <= 31 && date.month >= 1 && date.month <= 12;
}
bool IsRunResultSet(const RunResult& result) noexcept { return IsDateSet(result.start.date); }
bool IsRunResultExitSet(const RunResult& result) noexcept { return IsDateSet(result.exit.date); }

std::string TimeToText(const ScheduleTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%2u:%02u:%02u", unsigned{time.hour}, unsigned{time.minute},
                unsigned{time.second});
  return text;
}
std::string DateToText(const ScheduleDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u.%02u.%04u", unsigned{date.day}, unsigned{date.month},
                unsigned{date.year});
  return text;
}

bool IsEmptyTask(const task_parameters& record) noexcept {
  static const task_parameters kEmpty{};
  return std::memcmp(&record, &kEmpty, sizeof record) == 0;
}

const char* TaskFlagName(std::uint32_t bit) { return ByBit(kTaskFlags, bit); }
const char* TaskFlagExName(std::uint32_t bit) { return ByBit(kTaskFlagsEx, bit); }
const char* TaskFlagEx2Name(std::uint32_t bit) { return ByBit(kTaskFlagsEx2, bit); }
const char* ConditionName(std::uint32_t bit) { return ByBit(kConditions, bit); }
const char* ServiceKeptFlagName(std::uint32_t bit) { return ByBit(kServiceKept, bit); }
const char* CapabilityName(std::uint32_t bit) { return ByBit(kCapabilities, bit); }
const char* ServiceStateFlagName(std::uint32_t bit) { return Lookup(kServiceState, bit); }
const char* ExecFlagName(std::uint32_t bit) { return Lookup(kExecFlags, bit); }
const char* UnicastAddressFlagName(std::uint32_t bit) { return ByBit(kUnicastFlags, bit); }
const char* AdapterFlagName(std::uint32_t bit) { return ByBit(kAdapterFlags, bit); }
const char* ConnectionStateName(std::uint32_t bit) { return ByBit(kConnectionState, bit); }
const char* ConnectionCostName(std::uint32_t bit) { return Lookup(kConnectionCost, bit); }
const char* WirelessNetworkFlagName(std::uint32_t bit) { return ByBit(kWirelessFlags, bit); }
const char* ScheduleTypeName(std::uint32_t value) { return ByValue(kScheduleTypes, value); }
const char* TaskStateName(std::uint32_t value) { return ByValue(kTaskStates, value); }
const char* RunReasonName(std::uint32_t value) { return ByValue(kRunReasons, value); }
const char* ProductName(std::uint32_t value) { return ByValue(kProducts, value); }
const char* OsKindName(std::uint32_t value) { return ByValue(kOsKinds, value); }
const char* OperationalStatusName(std::uint32_t value) { return ByValue(kOperationalStatus, value); }
const char* InterfaceTypeName(std::uint32_t value) {
  return value < std::size(kInterfaceTypes) ? ByValue(kInterfaceTypes, value) : Lookup(kLaterInterfaceTypes, value);
}
const char* WirelessNetworkTypeName(std::uint32_t value) { return ByValue(kWirelessTypes, value); }

std::string FlagsToText(std::uint32_t word, NameFunction names, unsigned width) {
  if (width == 0 || width > 32) width = 32;
  const std::uint32_t all = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1);
  word &= all;
  const unsigned set = static_cast<unsigned>(std::bitset<32>(word).count());
  if (set == width) return "all set!";
  std::string text;
  if (set * 4 > width * 3) {
    text = "^ ";
    word = ~word & all;
  }
  bool first = true;
  for (int bit = static_cast<int>(width) - 1; bit >= 0; --bit) {
    const std::uint32_t mask = 1u << bit;
    if ((word & mask) == 0) continue;
    if (!first) text += ' ';
    text += names(mask);
    first = false;
  }
  return text;
}

}  // namespace SchedulerVer3
