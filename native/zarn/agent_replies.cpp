#include "zarn/agent_replies.h"

#include <picojson.h>

#include "zarn/detail/json_reply.h"
#include "zarn/errors.h"

namespace zarn {

namespace {

std::string text_member(const picojson::object& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->second.is<std::string>() ? it->second.get<std::string>() : std::string();
}

// The reply as an object; "empty or null" readers pass allow_null and get an empty object for those.
picojson::object parse_reply(const std::string& body, bool allow_null) {
  if (allow_null && (body.empty() || body == "null")) return {};
  return detail::read_json_object(body);
}

// The object reader of the registration and upstream replies.
picojson::object parse_object_reply(const std::string& body) {
  picojson::value value;
  const std::string error = detail::parse_json(value, body);
  if (!error.empty() || !value.is<picojson::object>()) {
    const std::string text = "can't parse the response '" + body + "': " + error;
    log_message(kLogErr, text);
    throw ZarnErrorException(kBadResponse, text);
  }
  return value.get<picojson::object>();
}

}  // namespace

std::string read_access_token(const std::string& reply) {
  picojson::value value;
  const std::string error = detail::parse_json(value, reply);
  if (!error.empty() || !value.is<picojson::object>()) {
    log_message(kLogErr,
                "can't parse json '" + detail::secret_reply(reply) + "': " + detail::without_excerpt(error));
    throw ZarnErrorException(kBadResponse, detail::secret_reply(reply));
  }
  const auto& object = value.get<picojson::object>();
  const auto it = object.find("access_token");
  if (it == object.end() || !it->second.is<std::string>()) {
    log_message(kLogErr, "can't parse json '" + detail::secret_reply(reply));
    throw ZarnErrorException(kBadResponse, detail::secret_reply(reply));
  }
  return it->second.get<std::string>();
}

IdentityClientReply read_identity_client_reply(const std::string& reply) {
  const picojson::object object = detail::read_json_object(reply, detail::secret_reply(reply));
  const auto id = object.find("client_id");
  const auto secret = object.find("client_secret");
  if (id == object.end() || !id->second.is<std::string>() || secret == object.end() ||
      !secret->second.is<std::string>()) {
    log_message(kLogErr, "can't parse json '" + detail::secret_reply(reply));
    throw ZarnErrorException(kBadResponse);
  }
  return {id->second.get<std::string>(), secret->second.get<std::string>()};
}

std::string read_identity_reply(const std::string& body) {
  const picojson::object object = parse_reply(body, false);
  const auto id = object.find("id");
  if (id == object.end() || !id->second.is<std::string>()) {
    log_message(kLogErr, "can't parse json '" + body);
    throw ZarnErrorException(kBadResponse);
  }
  return id->second.get<std::string>();
}

RegistrationReply read_registration_reply(const std::string& body) {
  const picojson::object object = parse_object_reply(body);
  const auto cloud = object.find("cloud");
  const auto server = object.find("server");
  const auto tenant = object.find("tenantId");
  if (cloud == object.end() || !cloud->second.is<bool>() || server == object.end() ||
      !server->second.is<std::string>() || tenant == object.end() || !tenant->second.is<std::string>()) {
    log_message(kLogErr, "registration response malformed '" + body);
    throw ZarnErrorException(kBadResponse);
  }
  return {cloud->second.get<bool>(), server->second.get<std::string>(), tenant->second.get<std::string>(),
          text_member(object, "clusterId")};
}

GatewayReply read_gateway_reply(const std::string& body) {
  const picojson::object object = parse_reply(body, true);
  GatewayReply gateway;
  const auto addresses = object.find("addresses");
  if (addresses != object.end() && addresses->second.is<picojson::array>()) {
    for (const auto& address : addresses->second.get<picojson::array>()) {
      if (address.is<std::string>()) {
        gateway.address = address.get<std::string>();
        break;
      }
    }
  }
  gateway.public_key = text_member(object, "publicKey");
  return gateway;
}

EnvReply read_env_reply(const std::string& body) {
  const picojson::object object = parse_reply(body, true);
  return {text_member(object, "workingDirectory"), text_member(object, "libraryDirectory"),
          text_member(object, "logDirectory"), text_member(object, "tempDirectory"),
          text_member(object, "configDirectory")};
}

ProxyReply read_proxy_reply(const std::string& body) {
  const picojson::object object = parse_reply(body, true);
  picojson::object settings_object;
  if (const auto proxy = object.find("proxy"); proxy != object.end() && proxy->second.is<picojson::object>())
    settings_object = proxy->second.get<picojson::object>();
  return {text_member(settings_object, "http"), text_member(settings_object, "https"),
          text_member(settings_object, "noProxy")};
}

uint16_t read_upstream_reply(const std::string& body) {
  const picojson::object object = parse_object_reply(body);
  const auto upstream = object.find("upstream");
  if (upstream == object.end() || !upstream->second.is<picojson::object>()) {
    log_message(kLogErr, "upstream is not available: '" + body);
    throw ZarnErrorException(kNotRegistered, "ovmera is not registered");
  }
  const auto& state = upstream->second.get<picojson::object>();
  const auto online = state.find("online");
  const auto connected = state.find("connected");
  if (online == state.end() || !online->second.is<bool>() || connected == state.end() ||
      !connected->second.is<bool>()) {
    log_message(kLogErr, "status response is malformed: '" + body);
    throw ZarnErrorException(kBadResponse);
  }
  return static_cast<uint16_t>((online->second.get<bool>() ? 1 : 0) |
                               (connected->second.get<bool>() ? 0x100 : 0));
}

}  // namespace zarn
