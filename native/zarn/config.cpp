#include "zarn/config.h"

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "zarn/detail/config_calls.h"
#include "zarn/errors.h"

namespace zarn {
namespace detail {
ConfigCalls g_config_calls;
}  // namespace detail

namespace {

// The one failure that a read with a default replaces by the default.
class NotFound : public ConfigParserException {
 public:
  explicit NotFound(const std::string& path)
      : ConfigParserException("'" + path + "' parameter is not found") {}
};

std::string last_error_text(const std::string& what, DWORD code) {
  return what + ", err code = " + std::to_string(code);
}

std::wstring wide(const std::string& ansi) {
  if (ansi.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), out.data(), n);
  return out;
}

// Security attributes with the private access list, freed with the object.
class PrivateSecurity {
 public:
  PrivateSecurity() {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(detail::kPrivateObjectSddl, SDDL_REVISION_1,
                                                                &descriptor_, nullptr))
      throw std::runtime_error(last_error_text("can't make the security of a new file", ::GetLastError()));
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~PrivateSecurity() { ::LocalFree(descriptor_); }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

struct HandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct Component {
  std::string name;
  bool subscript = false;
  int index = 0;
};

std::optional<Component> parse_component(std::string_view text) {
  Component c;
  if (text.empty()) return std::nullopt;
  if (text.back() != ']') {
    c.name = text;
    return c;
  }
  c.subscript = true;
  const auto open = text.rfind('[');
  if (open == std::string_view::npos) {
    c.name = text.substr(0, text.size() - 1);
  } else {
    c.name = text.substr(0, open);
    const std::string index(text.substr(open + 1, text.size() - open - 2));
    c.index = static_cast<int>(std::strtol(index.c_str(), nullptr, 10));
  }
  if (c.name.empty()) return std::nullopt;
  return c;
}

std::vector<Component> split_path(std::string_view path) {
  std::vector<Component> out;
  size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (auto c = parse_component(path.substr(start, end - start))) out.push_back(std::move(*c));
    start = end + 1;
  }
  return out;
}

struct FileEntry {
  std::string_view part;
  std::string_view relative;
};
constexpr FileEntry kFiles[] = {
    {"ovmera", "etc\\ovmera.yaml"},
    {"reg", "var\\ovmera\\reg.yml"},
    {"info", "var\\run\\ovmera\\ovmera.info"},
};

// One file's parsed document, opened for one operation.
class Document {
 public:
  // Opens the file of the configuration name and keeps the path after its file part.
  static Document open(const std::string& name, std::string* path) {
    if (name.empty()) throw ConfigParserException("config name is empty");
    const auto slash = name.find('/');
    const std::string_view part = std::string_view(name).substr(0, slash);
    const FileEntry* entry = nullptr;
    for (const auto& f : kFiles)
      if (f.part == part) entry = &f;
    if (entry == nullptr) throw ConfigParserException("'" + name + "' config name is incorrect");
    if (path != nullptr) *path = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    Document doc;
    doc.file_ = home_folder() + "\\" + std::string(entry->relative);
    doc.load();
    return doc;
  }

  bool defined() const { return defined_; }

  std::string read_text(const std::string& path) const { return scalar_text(walk(path)); }
  std::string read_text(const std::string& path, const std::string& fallback) const {
    try {
      return read_text(path);
    } catch (const NotFound&) {
      return fallback;
    }
  }
  bool read_bool(const std::string& path, bool fallback) const {
    YAML::Node node;
    try {
      node.reset(walk(path));
    } catch (const NotFound&) {
      return fallback;
    }
    return node.as<bool>();
  }

  void set_text(const std::string& path, const std::string& text) {
    YAML::Node node = walk_create(path);
    node = text;
    defined_ = true;
  }
  void set_bool(const std::string& path, bool value) { set_text(path, value ? "true" : "false"); }

  void remove(const std::string& path) {
    if (split_path(path).empty() && path.find('[') == std::string::npos) {
      root_.reset(YAML::Node(YAML::NodeType::Null));
      defined_ = false;
      return;
    }
    const auto slash = path.rfind('/');
    const std::string parent_path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    YAML::Node parent;
    try {
      parent.reset(walk(parent_path));
    } catch (const NotFound&) {
      throw NotFound(parent_path);
    }
    if (!last.empty() && last.back() == ']') {
      const auto c = parse_component(last);
      if (!c) return;
      const YAML::Node& p = parent;
      const YAML::Node found = p[c->name];
      if (!found.IsDefined() || !found[c->index].IsDefined()) throw NotFound(path);
      YAML::Node list;
      list.reset(found);
      list.remove(c->index);
      return;
    }
    if (parent.IsMap()) parent.remove(last);
  }

  void save() const;

 private:
  void load();

  // The node at the path; NotFound names the path when a key or element is missing.
  YAML::Node walk(const std::string& path) const {
    YAML::Node current;
    current.reset(root_);
    for (const auto& c : split_path(path)) {
      const YAML::Node& here = current;
      const YAML::Node next = here[c.name];  // a missing key gives an invalid node
      if (!next.IsDefined()) throw NotFound(path);
      if (c.subscript) {
        const YAML::Node element = next[c.index];
        if (!element.IsDefined()) throw NotFound(path);
        current.reset(element);
      } else {
        current.reset(next);
      }
    }
    return current;
  }

  // The node at the path, made on the way where missing (kept only once a value is set there).
  YAML::Node walk_create(const std::string& path) {
    YAML::Node current;
    current.reset(root_);
    for (const auto& c : split_path(path)) {
      YAML::Node next;
      next.reset(current[c.name]);
      if (c.subscript) {
        YAML::Node element;
        element.reset(next[c.index]);
        next.reset(element);
      }
      current.reset(next);
    }
    return current;
  }

  static std::string scalar_text(const YAML::Node& node) {
    if (!node.IsScalar()) throw YAML::TypedBadConversion<std::string>(node.Mark());
    return node.Scalar();
  }

  std::string file_;
  // Always backed by a node, so that what is made through a walk lands in it.
  YAML::Node root_{YAML::NodeType::Null};
  bool defined_ = false;
};

void Document::load() {
  const std::wstring path = wide(file_);
  Handle file(detail::g_config_calls.create_file(path.c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    // A file that exists but cannot be read fails the call: a change would otherwise replace its content.
    throw std::runtime_error(last_error_text("can't open config at '" + file_ + "' for reading", error));
  }
  std::string text;
  char buffer[16384];
  DWORD got = 0;
  for (;;) {
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
      throw std::runtime_error(last_error_text("can't read config at '" + file_ + "'", ::GetLastError()));
    if (got == 0) break;
    text.append(buffer, got);
  }
  try {
    YAML::Node loaded = YAML::Load(text);
    if (!loaded.IsNull()) root_.reset(loaded);
  } catch (const YAML::ParserException& e) {
    throw ConfigParserException("Failed to parse config at '" + file_ + "' with error: " + e.what());
  }
  defined_ = true;
}

bool is_folder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void create_folders(const std::string& file) {
  const auto last = file.find_last_of("\\/");
  const std::string folder = last == std::string::npos ? file : file.substr(0, last + 1);
  for (size_t i = 1; i < folder.size(); ++i) {
    if (folder[i] != '\\' && folder[i] != '/') continue;
    const std::string prefix = folder.substr(0, i);
    if (prefix.back() == ':' || is_folder(prefix)) continue;
    PrivateSecurity security;
    if (!detail::g_config_calls.create_directory(wide(prefix).c_str(), security.get())) return;
  }
}

void Document::save() const {
  std::string text;
  if (defined_ && !root_.IsNull()) {
    YAML::Emitter out;
    out << root_;
    text = out.c_str();
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
  }
  create_folders(file_);
  // A complete new file in the same folder replaces the old one, which keeps the old file's security.
  static volatile LONG counter = 0;
  const std::string temp = file_ + "." + std::to_string(::GetCurrentProcessId()) + "." +
                           std::to_string(::InterlockedIncrement(&counter)) + ".tmp";
  const std::wstring temp_w = wide(temp);
  const std::wstring file_w = wide(file_);
  {
    PrivateSecurity security;
    Handle out(detail::g_config_calls.create_file(temp_w.c_str(), GENERIC_WRITE, 0, security.get(),
                                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (out.get() == INVALID_HANDLE_VALUE) {
      out.release();
      throw std::runtime_error(
          last_error_text("can't open config at '" + file_ + "' for writing", ::GetLastError()));
    }
    DWORD written = 0;
    if ((!text.empty() &&
         (!::WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
          written != text.size())) ||
        !::FlushFileBuffers(out.get())) {
      const DWORD error = ::GetLastError();
      out.reset();
      ::DeleteFileW(temp_w.c_str());
      throw std::runtime_error(last_error_text("can't write config at '" + file_ + "'", error));
    }
  }
  const bool exists = ::GetFileAttributesW(file_w.c_str()) != INVALID_FILE_ATTRIBUTES;
  const BOOL moved = exists ? ::ReplaceFileW(file_w.c_str(), temp_w.c_str(), nullptr,
                                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                            : ::MoveFileExW(temp_w.c_str(), file_w.c_str(), MOVEFILE_WRITE_THROUGH);
  if (!moved) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temp_w.c_str());
    throw std::runtime_error(last_error_text("can't replace config at '" + file_ + "'", error));
  }
}

}  // namespace

std::string home_folder() {
  std::string home = settings().home;
  if (home.empty()) {
    char value[32768];
    const DWORD n = ::GetEnvironmentVariableA("OVMERA_HOME", value, sizeof value);
    if (n > 0 && n < sizeof value) home.assign(value, n);
  }
  if (!home.empty() && home.back() == '\\') home.pop_back();
  if (home.empty()) {
    char folder[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
      folder[0] = 0;
    home = std::string(folder) + "\\Quenlor\\Agent";
  }
  return home;
}

std::recursive_mutex& config_lock() {
  static std::recursive_mutex lock;
  return lock;
}

std::string get_config_value(const std::string& name) {
  std::lock_guard hold(config_lock());
  std::string path;
  return Document::open(name, &path).read_text(path);
}

void set_config_value(const std::string& name, const std::string& value) {
  std::lock_guard hold(config_lock());
  std::string path;
  Document doc = Document::open(name, &path);
  doc.set_text(path, value);
  doc.save();
}

void delete_config_value(const std::string& name) {
  std::lock_guard hold(config_lock());
  std::string path;
  Document doc = Document::open(name, &path);
  doc.remove(path);
  doc.save();
}

void OvmeraConfig::load() {
  std::lock_guard hold(config_lock());
  const Document doc = Document::open("ovmera", nullptr);
  if (!doc.defined()) return;
  verify = !doc.read_bool("tls/insecure-skip-verify", false);
  verify_host = !doc.read_bool("tls/insecure-skip-verify-host", false);
  verify_peer = !doc.read_bool("tls/insecure-skip-verify-peer", false);
  http_proxy = doc.read_text("env/http-proxy", "");
}

void OvmeraConfig::save() const {
  std::lock_guard hold(config_lock());
  Document doc = Document::open("ovmera", nullptr);
  doc.set_bool("tls/insecure-skip-verify", !verify);
  doc.set_bool("tls/insecure-skip-verify-host", !verify_host);
  doc.set_bool("tls/insecure-skip-verify-peer", !verify_peer);
  doc.set_text("env/http-proxy", http_proxy);
  doc.save();
}

namespace {
constexpr const char* kGatewayAddresses = "registration/zeromqgateway/addresses[";
}

void RegConfig::load() {
  std::lock_guard hold(config_lock());
  const Document doc = Document::open("reg", nullptr);
  if (!doc.defined()) return;
  is_cloud = doc.read_bool("registration/iscloud", false);
  server = doc.read_text("registration/server", "");
  cluster_id = doc.read_text("registration/clusterid", "");
  tenant_id = doc.read_text("registration/tenantid", "");
  gateway_addresses.clear();
  for (size_t i = 0;; ++i) {
    try {
      gateway_addresses.push_back(doc.read_text(kGatewayAddresses + std::to_string(i) + "]"));
    } catch (const NotFound&) {
      break;
    }
  }
  gateway_public_key = doc.read_text("registration/zeromqgateway/publickey", "");
  client_public_key = doc.read_text("registration/zeromqclient/publickey", "");
  deployment_tag = doc.read_text("registration/deploymenttag", "");
  idp_address = doc.read_text("oauth/idp/addr", "");
  idp_name = doc.read_text("oauth/idp/name", "");
  oauth_client_id = doc.read_text("oauth/client/id", "");
  oauth_client_secret = doc.read_text("oauth/client/secret", "");
  agent_id = doc.read_text("id", "");
}

void RegConfig::save() const {
  std::lock_guard hold(config_lock());
  Document doc = Document::open("reg", nullptr);
  doc.set_bool("registration/iscloud", is_cloud);
  doc.set_text("registration/server", server);
  doc.set_text("registration/clusterid", cluster_id);
  doc.set_text("registration/tenantid", tenant_id);
  for (size_t i = 0; i < gateway_addresses.size(); ++i)
    doc.set_text(kGatewayAddresses + std::to_string(i) + "]", gateway_addresses[i]);
  doc.set_text("registration/zeromqgateway/publickey", gateway_public_key);
  doc.set_text("registration/zeromqclient/publickey", client_public_key);
  doc.set_text("registration/deploymenttag", deployment_tag);
  doc.set_text("oauth/idp/addr", idp_address);
  doc.set_text("oauth/idp/name", idp_name);
  doc.set_text("oauth/client/id", oauth_client_id);
  doc.set_text("oauth/client/secret", oauth_client_secret);
  doc.set_text("id", agent_id);
  doc.save();
}

std::string read_location() {
  std::lock_guard hold(config_lock());
  const Document doc = Document::open("info", nullptr);
  return doc.defined() ? doc.read_text("location", "") : std::string();
}

}  // namespace zarn

using namespace zarn;

namespace {

template <typename Work>
zarn_error* config_guard(Work&& work) {
  try {
    return work();
  } catch (const ConfigParserException& e) {
    return make_error_record(kInvalidArgument, e.what());
  } catch (const std::exception& e) {
    return make_error_record(kInternalError, e.what());
  } catch (...) {
    return current_exception_record(GuardKind::standard);
  }
}

}  // namespace

extern "C" {

zarn_error* zarn_config_get_value(const char* name, char* buffer, uint64_t size, uint64_t* length) {
  if (name == nullptr || buffer == nullptr || length == nullptr) return make_error_record(kNullPointer);
  return config_guard([&] { return copy_text_out(get_config_value(name), buffer, size, length); });
}

zarn_error* zarn_config_set_value(const char* name, const char* value) {
  if (name == nullptr) return make_error_record(kNullPointer);
  return config_guard([&]() -> zarn_error* {
    set_config_value(name, value == nullptr ? "" : value);
    return nullptr;
  });
}

zarn_error* zarn_config_delete_value(const char* name) {
  if (name == nullptr) return make_error_record(kNullPointer);
  return config_guard([&]() -> zarn_error* {
    delete_config_value(name);
    return nullptr;
  });
}

}  // extern "C"
