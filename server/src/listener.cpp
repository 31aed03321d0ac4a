/*
 * Keeps a TCP acceptor on its own strand and accepts until stopped. Each accepted socket gets
 * Nagle turned off and is passed to start_http_session with the shared service, work pool and
 * optional TLS context. listen opens, binds and listens, then starts the accept loop. stop posts
 * the close onto the acceptor's strand, so the close runs in order with the accept handlers. State
 * lives in a shared Impl, and each pending accept handler holds a reference that keeps it alive.
 */
#include "listener.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <iostream>

#include "transport.hpp"

namespace corvalin {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct Listener::Impl : std::enable_shared_from_this<Listener::Impl> {
  Impl(net::io_context& ioc, net::thread_pool& pool, Service& service, net::ssl::context* tls)
      : ioc(ioc), pool(pool), service(service), tls(tls), acceptor(net::make_strand(ioc)) {}

  void accept() {
    // Each connection gets a fresh strand of the io_context. Its own handlers then run one at a
    // time, while different connections run in parallel on the runner threads.
    acceptor.async_accept(net::make_strand(ioc), [self = shared_from_this()](boost::system::error_code ec, Socket socket) {
      // A close from stop cancels the pending accept with operation_aborted. The is_open check
      // also ends the loop when the close lands after completion but before this handler, so no
      // accept is queued on a closed acceptor.
      if (ec == net::error::operation_aborted || !self->acceptor.is_open()) return;
      if (!ec) {
        // Frames are small and latency-bound; Nagle's algorithm would hold them back for an ACK.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        start_http_session(std::move(socket), self->service, self->pool, self->tls);
      }
      else std::cerr << "accept: " << ec.message() << "\n";
      // The loop re-arms after success and after any other error, so a failed accept is logged and
      // accepting carries on.
      self->accept();
    });
  }

  net::io_context& ioc;
  net::thread_pool& pool;
  Service& service;
  net::ssl::context* tls;
  tcp::acceptor acceptor;
};

Listener::Listener(net::io_context& ioc, net::thread_pool& pool, Service& service, net::ssl::context* tls)
    : impl_(std::make_shared<Impl>(ioc, pool, service, tls)) {}

Listener::~Listener() = default;

std::uint16_t Listener::listen(const std::string& host, std::uint16_t port) {
  auto address = net::ip::make_address(host == "localhost" ? "127.0.0.1" : host);
  tcp::endpoint endpoint(address, port);
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol());
  a.set_option(net::socket_base::reuse_address(true));
  a.bind(endpoint);
  a.listen(net::socket_base::max_listen_connections);
  impl_->accept();
  return a.local_endpoint().port();
}

void Listener::stop() {
  net::post(impl_->acceptor.get_executor(), [impl = impl_] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
  });
}

}  // namespace corvalin
