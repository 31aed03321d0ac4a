#pragma once
// The Beast/Asio side. Only the transport units include this header, so the rest of the service
// compiles without Boost.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace corvalin {

class Service;

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// An HTTP connection (TLS when `tls` is given); upgrades itself to a WebSocket on /ws.
void start_http_session(boost::asio::ip::tcp::socket socket, Service& service, boost::asio::thread_pool& work_pool,
                        boost::asio::ssl::context* tls);

void start_ws_session(boost::beast::tcp_stream stream,
                      boost::beast::http::request<boost::beast::http::string_body> upgrade, Service& service);
void start_ws_session(TlsStream stream, boost::beast::http::request<boost::beast::http::string_body> upgrade,
                      Service& service);

}  // namespace corvalin
