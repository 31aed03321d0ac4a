#pragma once
// The Beast/Asio side. Only the transport units include this header, so the rest of the service
// compiles without Boost.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace corvalin {

class Service;

// Every connection runs on a strand of its own. The executor type is spelled out rather than
// type-erased: the erased one costs a conversion on every operation of a connection's stream.
using Executor = boost::asio::strand<boost::asio::io_context::executor_type>;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
using PlainStream = boost::beast::basic_stream<boost::asio::ip::tcp, Executor>;
using TlsStream = boost::beast::ssl_stream<PlainStream>;

// An HTTP connection (TLS when `tls` is given); upgrades itself to a WebSocket on /ws.
void start_http_session(Socket socket, Service& service, boost::asio::thread_pool& work_pool,
                        boost::asio::ssl::context* tls);

void start_ws_session(PlainStream stream,
                      boost::beast::http::request<boost::beast::http::string_body> upgrade, Service& service);
void start_ws_session(TlsStream stream, boost::beast::http::request<boost::beast::http::string_body> upgrade,
                      Service& service);

}  // namespace corvalin
