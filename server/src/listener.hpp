#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
class thread_pool;
namespace ssl {
class context;
}
}  // namespace boost::asio

namespace corvalin {

class Service;

// Accepts connections and hands each to its own HTTP session on its own strand.
class Listener {
 public:
  // `tls`: when given, every connection speaks TLS with it; it must outlive the listener.
  Listener(boost::asio::io_context& ioc, boost::asio::thread_pool& work_pool, Service& service,
           boost::asio::ssl::context* tls);
  ~Listener();
  // Binds and starts accepting; returns the port actually bound (useful with port 0).
  std::uint16_t listen(const std::string& host, std::uint16_t port);
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvalin
