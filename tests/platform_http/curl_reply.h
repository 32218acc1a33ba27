// curl as the outside client of a test: one run with the reply's status, headers and body.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peer.h"
#include "platform/text.h"

namespace platform::http::testing {

struct CurlReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  nlohmann::json Doc() const { return nlohmann::json::parse(body); }
};

// curl -sS -i with args; the last reply's head when curl followed or repeated requests.
inline CurlReply Curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-sS", "-i"});
  const auto run = RunProgram(args, "", 15000);
  EXPECT_EQ(run.status, 0) << run.out;
  CurlReply reply;
  const auto end = run.out.find("\r\n\r\n");
  std::string_view head = std::string_view(run.out).substr(0, end);
  reply.body = end == std::string::npos ? "" : run.out.substr(end + 4);
  const auto eol = head.find("\r\n");
  const std::string_view status_line = head.substr(0, eol);
  if (status_line.size() > 12) reply.status = std::stoi(std::string(status_line.substr(9, 3)));
  head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  while (!head.empty()) {
    const auto next = head.find("\r\n");
    const std::string_view line = head.substr(0, next);
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      reply.headers[platform::text::ToLower(line.substr(0, colon))] = std::string(line.substr(colon + 2));
    }
    head = next == std::string_view::npos ? std::string_view() : head.substr(next + 2);
  }
  return reply;
}

}  // namespace platform::http::testing
