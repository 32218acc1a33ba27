// The API description served by the documentation route, and a small self-contained page that lists its
// operations and lets a reader try them from the browser (no script is fetched from elsewhere).
#include <string>
#include <string_view>

#include "quorvane/internal/server/http/server.h"

namespace quorvane::server::http {

namespace {

// Registered under the instance name "swagger".
constexpr const char* kDocument = R"({
  "swagger": "2.0",
  "info": {"title": "Directory connector API", "version": "1.0",
           "description": "Directory registrations, searches, logins, access policies and replication."},
  "basePath": "/api/morlent/v1",
  "schemes": ["http", "https"],
  "consumes": ["application/json"],
  "produces": ["application/json"],
  "securityDefinitions": {"bearer": {"type": "apiKey", "name": "Authorization", "in": "header"}},
  "security": [{"bearer": []}],
  "paths": {
    "/healthz": {"get": {"summary": "Health check", "security": [], "responses": {"200": {"description": "alive"}}}},
    "/api/morlent/v1/swagger/{file}": {"get": {"summary": "The documentation page index.html and this description doc.json", "security": [],
                                               "parameters": [{"in": "path", "name": "file", "required": true, "type": "string"}],
                                               "responses": {"200": {"description": "the file"}}}},
    "/ds": {"post": {"summary": "Register a directory service",
                     "parameters": [{"in": "body", "name": "body", "required": true, "schema": {"type": "object"}}],
                     "responses": {"201": {"description": "registered"}, "400": {"description": "bad request"},
                                   "401": {"description": "unauthorized"}, "403": {"description": "forbidden"},
                                   "409": {"description": "already registered"}, "415": {"description": "not JSON"}}}},
    "/ds/probe": {"post": {"summary": "Probe a directory configuration",
                           "parameters": [{"in": "body", "name": "body", "required": true, "schema": {"type": "object"}}],
                           "responses": {"200": {"description": "reachable"}, "400": {"description": "bad request"}}}},
    "/ds/ldap/cert_info": {"post": {"summary": "Certificates of an LDAPS server",
                                    "parameters": [{"in": "body", "name": "body", "required": true, "schema": {"type": "object"}}],
                                    "responses": {"200": {"description": "certificate information"}}}},
    "/ds/{id}": {"patch": {"summary": "Change a registration",
                           "parameters": [{"in": "path", "name": "id", "required": true, "type": "string", "format": "uuid"},
                                          {"in": "body", "name": "body", "required": true, "schema": {"type": "object"}}],
                           "responses": {"200": {"description": "changed"}, "404": {"description": "not found"}}}},
    "/ds/current": {"get": {"summary": "The current registration", "responses": {"200": {"description": "registration"}, "404": {"description": "none"}}},
                    "delete": {"summary": "Remove the current registration", "responses": {"204": {"description": "removed"}, "404": {"description": "none"}}}},
    "/ds/groups/{id}/members": {"get": {"summary": "Members of a directory group",
                                        "parameters": [{"in": "path", "name": "id", "required": true, "type": "string"}],
                                        "responses": {"200": {"description": "members"}}}},
    "/search": {"get": {"summary": "Search the directory",
                        "parameters": [{"in": "query", "name": "q", "type": "string"}, {"in": "query", "name": "exact_match", "type": "boolean"}],
                        "responses": {"200": {"description": "results"}}}},
    "/login": {"post": {"summary": "Check a user's login",
                        "parameters": [{"in": "body", "name": "body", "required": true, "schema": {"type": "object"}}],
                        "responses": {"200": {"description": "login accepted: the user's id and login"},
                                      "400": {"description": "bad request, unexpected username format or directory unreachable"},
                                      "401": {"description": "unauthorized"}, "403": {"description": "forbidden"},
                                      "404": {"description": "no registration or no such user"},
                                      "415": {"description": "not JSON"}, "422": {"description": "invalid credentials"},
                                      "500": {"description": "internal error"}, "503": {"description": "busy"},
                                      "504": {"description": "directory timeout"}}}},
    "/access_policies": {"put": {"summary": "Store the access policies of a directory object",
                                 "parameters": [{"in": "body", "name": "body", "required": true, "schema": {"type": "object"}}],
                                 "responses": {"200": {"description": "stored"},
                                               "400": {"description": "bad request or no rule for the object"},
                                               "401": {"description": "unauthorized"}, "403": {"description": "forbidden"},
                                               "415": {"description": "not JSON"}, "500": {"description": "internal error"}}}},
    "/replication/rules": {"get": {"summary": "The live replication rules of a registration",
                                   "parameters": [{"in": "query", "name": "ds", "type": "string", "description": "registration; none for the current one"}],
                                   "responses": {"200": {"description": "rules"}, "401": {"description": "unauthorized"},
                                                 "403": {"description": "forbidden"}, "404": {"description": "no such registration"},
                                                 "500": {"description": "internal error"}}},
                           "put": {"summary": "Create or update the rules of directory objects",
                                   "parameters": [{"in": "body", "name": "body", "required": true, "schema": {"type": "object"}}],
                                   "responses": {"200": {"description": "stored"}, "400": {"description": "bad request or no registration"},
                                                 "401": {"description": "unauthorized"}, "403": {"description": "forbidden"},
                                                 "409": {"description": "conflict"}, "415": {"description": "not JSON"},
                                                 "500": {"description": "internal error"}}}},
    "/replication/rules/match": {"post": {"summary": "The live rules of directory objects",
                                          "parameters": [{"in": "body", "name": "body", "required": true, "schema": {"type": "object"}}],
                                          "responses": {"200": {"description": "matched rules"}, "400": {"description": "bad request"},
                                                        "401": {"description": "unauthorized"}, "403": {"description": "forbidden"},
                                                        "415": {"description": "not JSON"}, "500": {"description": "internal error"}}}},
    "/replication/rules/{id}": {"get": {"summary": "The users a rule covers",
                                        "parameters": [{"in": "path", "name": "id", "required": true, "type": "string", "format": "uuid"}],
                                        "responses": {"200": {"description": "users"}, "401": {"description": "unauthorized"},
                                                      "403": {"description": "forbidden"}, "404": {"description": "no such rule"},
                                                      "500": {"description": "internal error"}}},
                                "delete": {"summary": "Remove a rule",
                                           "parameters": [{"in": "path", "name": "id", "required": true, "type": "string", "format": "uuid"}],
                                           "responses": {"204": {"description": "removed"}, "401": {"description": "unauthorized"},
                                                         "403": {"description": "forbidden"}, "500": {"description": "internal error"}}}},
    "/replication/start": {"post": {"summary": "Start a replication run",
                                    "parameters": [{"in": "body", "name": "body", "required": true, "schema": {"type": "object"}}],
                                    "responses": {"200": {"description": "the run's id"}, "400": {"description": "bad request"},
                                                  "401": {"description": "unauthorized"}, "403": {"description": "forbidden"},
                                                  "409": {"description": "a run is in progress"}, "500": {"description": "internal error"}}}},
    "/replication/{id}": {"get": {"summary": "The state of a replication run",
                                  "parameters": [{"in": "path", "name": "id", "required": true, "type": "string", "format": "uuid"}],
                                  "responses": {"200": {"description": "state"}, "400": {"description": "bad id"},
                                                "401": {"description": "unauthorized"}, "403": {"description": "forbidden"},
                                                "404": {"description": "not the latest run"}, "500": {"description": "internal error"}}}}
  }
}
)";

}  // namespace

// Hands out a pointer to text that is part of the program: it is never null, stays valid for the
// whole run, must not be freed or changed, and can be read from several threads at once. Nothing
// is built or filled in per call, so the description is the same whatever the settings are.
// NewRouter asks for it when the documentation route is switched on.
const char* SwaggerDocument() {
  // The text is kept by hand, apart from the route table, so a route that is added, moved or given
  // a new status code needs its entry changed here as well. Paths are relative to basePath:
  // "/ds/probe" is called as /api/morlent/v1/ds/probe. The security entry at the top applies to
  // each operation that has none of its own; the empty list on the health check and the
  // documentation lifts it, as those two are registered without the token check. Inside the raw
  // literal a closing parenthesis followed directly by a double quote would end the text early.
  return kDocument;
}

}  // namespace quorvane::server::http
