#pragma once
// Requests and answers as the handlers see them: plain data, no transport library in sight.
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvalin {

struct HttpRequest {
  std::string method;  // upper case
  std::string path;    // the target before "?", still percent-encoded
  std::string query;   // after "?", without it
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string remote_ip;

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void set(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

// A refusal with a JSON `error` text; thrown by handlers and answered by the router.
struct ApiError : std::runtime_error {
  ApiError(int status, const std::string& text) : std::runtime_error(text), status(status) {}
  int status;
};

HttpResponse json_response(int status, const std::string& json_text);
HttpResponse error_response(int status, const std::string& text);

}  // namespace corvalin
