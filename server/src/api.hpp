#pragma once
// The API's handler groups. Each adds its routes to the router; a new feature adds a file here.
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "options.hpp"

namespace corvalin {

class Router;
class Store;
class PostOffice;
class Tx;

struct Services {
  const Options& options;
  Store& store;
  PostOffice& post_office;
};

void add_account_routes(Router& router, Services& services);
void add_profile_routes(Router& router, Services& services);
void add_misc_routes(Router& router, Services& services);

// The user record as the client reads it; nullptr when there is no such user.
std::unique_ptr<nlohmann::json> load_user_record(Tx& tx, const std::string& user_id);

// Field checks shared by the handlers; each throws ApiError(400, ...) naming the field.
const std::string& require_text(const nlohmann::json& body, const char* name, std::size_t max_size);
std::string checked_public_key(const nlohmann::json& value);
std::string checked_vault(const nlohmann::json& value);

}  // namespace corvalin
