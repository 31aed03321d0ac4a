/*
 * Serves one HTTP connection, plain or TLS, through HttpSession. start does the TLS handshake when
 * there is one, then read parses one request under body and header limits. on_read hands a /ws
 * upgrade to the WebSocket session, refuses errors, or converts the request to an HttpRequest and
 * runs Service::handle on the work pool. The answer is posted back to the stream's executor and
 * written; write then reads the next request or drains and closes. Each asynchronous step captures
 * a shared_ptr to the session, which keeps it alive until the last handler finishes.
 */
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <array>
#include <iostream>
#include <memory>
#include <optional>

#include "service.hpp"
#include "transport.hpp"

namespace corvalin {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

// Large enough for a profile picture or a sealed vault; nothing on the API carries more.
constexpr std::uint64_t kMaxBody = 2u << 20;
// How much of a refused request is read and dropped before closing, so the client sees the answer.
constexpr std::uint64_t kMaxDrain = 64u << 20;

// Stream is PlainStream, or TlsStream when the service speaks HTTPS.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, PlainStream>;

 public:
  // The pack is empty for a plain stream and holds the TLS context otherwise; it is forwarded to
  // the stream's constructor.
  template <class... TlsContext>
  HttpSession(Socket socket, Service& service, net::thread_pool& work_pool, TlsContext&... tls)
      : stream_(std::move(socket), tls...), service_(service), work_pool_(work_pool) {
    beast::error_code ec;
    auto endpoint = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    // If the peer address cannot be read, remote_ip_ stays empty.
    if (!ec) remote_ip_ = endpoint.address().to_string();
  }

  void start() {
    // All stream work runs on the stream's executor, so start is moved onto it too.
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if constexpr (kTls) {
        beast::get_lowest_layer(self->stream_).expires_after(std::chrono::seconds(30));
        self->stream_.async_handshake(net::ssl::stream_base::server, [self](beast::error_code ec) {
          if (ec) return self->close();
          self->read();
        });
      } else {
        self->read();
      }
    });
  }

 private:
  void read() {
    // A fresh parser for each request, since one parser reads one message.
    parser_.emplace();
    // kMaxBody is 2 << 20, that is 2097152 bytes.
    parser_->body_limit(kMaxBody);
    parser_->header_limit(16 * 1024);
    // Bounds both an idle keep-alive connection and a slow request at 60 seconds.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted) {
      return close();
    }
    if (ec == http::error::body_limit) return reply_and_close(413, "request too large");
    // Any other parse error from the HTTP category gets a 400; transport errors fall through to
    // close.
    if (ec.category() == http::make_error_code(http::error::bad_method).category())
      return reply_and_close(400, "malformed request");
    if (ec) return close();

    auto request = parser_->release();
    keep_alive_ = request.keep_alive();
    if (beast::websocket::is_upgrade(request)) {
      auto target = std::string(request.target());
      if (target.substr(0, target.find('?')) == "/ws") {
        // The stream is moved out next, so this session must not touch stream_ afterwards, and its
        // timer is cleared.
        beast::get_lowest_layer(stream_).expires_never();
        start_ws_session(std::move(stream_), std::move(request), service_);
        return;
      }
      return reply_and_close(404, "not found");
    }

    HttpRequest plain;
    plain.method = std::string(request.method_string());
    auto target = std::string(request.target());
    auto q = target.find('?');
    plain.path = target.substr(0, q);
    if (q != std::string::npos) plain.query = target.substr(q + 1);
    for (const auto& field : request) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Assignment overwrites, so of a repeated header only the last value is kept.
      plain.headers[name] = std::string(field.value());
    }
    plain.body = std::move(request.body());
    plain.remote_ip = remote_ip_;
    // Remembered for write, which sends the length of a HEAD answer but not its body.
    head_ = plain.method == "HEAD";
    version_ = request.version();

    // Handlers may wait for the store or hash a password: they run off the I/O threads.
    net::post(work_pool_, [self = this->shared_from_this(), plain = std::move(plain)] {
      HttpResponse answer;
      try {
        answer = self->service_.handle(plain);
      } catch (const std::exception& e) {
        std::cerr << "http: " << e.what() << "\n";
        answer = error_response(500, "internal error");
      }
      net::post(self->stream_.get_executor(),
                [self, answer = std::move(answer)]() mutable { self->write(std::move(answer)); });
    });
  }

  void write(HttpResponse answer) {
    // Held by shared_ptr and captured in the completion handler because async_write needs the
    // response until it finishes.
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status), version_);
    res->set(http::field::server, "corvalin");
    if (!answer.content_type.empty()) res->set(http::field::content_type, answer.content_type);
    for (auto& [name, value] : answer.headers) res->insert(name, value);
    res->keep_alive(keep_alive_);
    if (head_) {
      res->content_length(answer.body.size());
    } else {
      res->body() = std::move(answer.body);
      res->prepare_payload();
    }
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
    http::async_write(stream_, *res, [self = this->shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      // A connection that is not kept alive is drained before closing rather than closed at once.
      if (!res->keep_alive()) return self->drain_and_close();
      self->read();
    });
  }

  void reply_and_close(int status, const std::string& text) {
    // Forces the connection to drain and close after this answer, and head_ false makes sure the
    // error body is sent.
    keep_alive_ = false;
    head_ = false;
    write(error_response(status, text));
  }

  // Closing a socket that still holds unread request bytes makes the kernel answer with a reset,
  // which can wipe out the answer before the client has read it (the 413 for an oversized upload,
  // say). So the sending side is shut first, and whatever the client still sends is read and
  // dropped until it closes, within a bound of bytes and time.
  void drain_and_close() {
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
    // If the send side cannot be shut, the socket is closed without draining.
    if (ec) return close();
    drained_ = 0;
    // Set once, so the whole drain, not each read, is bounded by 5 seconds.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
    drain();
  }

  void drain() {
    beast::get_lowest_layer(stream_).async_read_some(
        net::buffer(drain_buffer_), [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
          self->drained_ += n;
          // Stops on any error, including end of stream when the client closes, on the timeout, or
          // after more than kMaxDrain (64 << 20, that is 67108864) bytes.
          if (ec || self->drained_ > kMaxDrain) return self->close();
          self->drain();
        });
  }

  void close() {
    // Errors from shutdown and close are ignored; the socket is closed either way.
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.shutdown(net::ip::tcp::socket::shutdown_send, ec);
    socket.close(ec);
  }

  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Service& service_;
  net::thread_pool& work_pool_;
  std::string remote_ip_;
  std::array<char, 16 * 1024> drain_buffer_{};
  std::uint64_t drained_ = 0;
  bool keep_alive_ = true;
  bool head_ = false;
  // Beast's form of HTTP/1.1; overwritten by each request's version before write uses it.
  unsigned version_ = 11;
};

}  // namespace

void start_http_session(Socket socket, Service& service, net::thread_pool& work_pool,
                        net::ssl::context* tls) {
  // A null tls selects the plain stream.
  if (tls) std::make_shared<HttpSession<TlsStream>>(std::move(socket), service, work_pool, *tls)->start();
  else std::make_shared<HttpSession<PlainStream>>(std::move(socket), service, work_pool)->start();
}

}  // namespace corvalin
