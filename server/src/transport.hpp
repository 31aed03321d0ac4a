#pragma once
// The Beast/Asio side. Only the transport units include this header, so the rest of the service
// compiles without Boost.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace corvalin {

class Service;

// A plain HTTP connection; upgrades itself to a WebSocket on /ws.
void start_http_session(boost::asio::ip::tcp::socket socket, Service& service, boost::asio::thread_pool& work_pool);

void start_ws_session(boost::beast::tcp_stream stream,
                      boost::beast::http::request<boost::beast::http::string_body> upgrade, Service& service);

}  // namespace corvalin
