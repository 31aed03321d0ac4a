#pragma once
// The service as the transport sees it: one object answering HTTP requests and owning the store,
// the relay's post office, the API routes and the web build.
#include <memory>

#include "api.hpp"
#include "http_types.hpp"
#include "options.hpp"
#include "post_office.hpp"
#include "router.hpp"
#include "store.hpp"
#include "web_root.hpp"

namespace corvalin {

class Service {
 public:
  explicit Service(const Options& options);
  ~Service();

  HttpResponse handle(const HttpRequest& request);
  const Options& options() const { return options_; }
  PostOffice& post_office() { return post_office_; }
  void stop() { store_.stop(); }

 private:
  HttpResponse route(const HttpRequest& request);
  HttpResponse preflight(const HttpRequest& request, bool origin_allowed);

  const Options& options_;
  Store store_;
  PostOffice post_office_;
  Router router_;
  WebRoot web_root_;
  Services services_;
};

}  // namespace corvalin
