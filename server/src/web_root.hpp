#pragma once
// The web build: client/ served as a web application, with its routes, content types, content
// security policy and caching rules. No request can reach a file outside the root.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http_types.hpp"

namespace corvalin {

class WebRoot {
 public:
  WebRoot(const std::string& root_dir, std::vector<std::string> csp_connect);

  // GET and HEAD of everything outside /api/ and /ws.
  HttpResponse serve(const HttpRequest& request) const;

  // The file a URL path names, or nullopt when it names none or would leave the root.
  std::optional<std::filesystem::path> resolve(const std::string& url_path) const;

 private:
  std::filesystem::path root_;  // canonical
  std::vector<std::string> csp_connect_;
};

std::string content_type_for(const std::filesystem::path& file);
// Hashes of inline scripts in an HTML document, as CSP sources ('sha256-...').
std::vector<std::string> inline_script_hashes(const std::string& html);
std::string document_policy(const std::string& host, const std::vector<std::string>& connect_extra,
                            const std::vector<std::string>& script_hashes);

}  // namespace corvalin
