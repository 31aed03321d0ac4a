#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "frames.hpp"
#include "post_office.hpp"
#include "rate_limit.hpp"
#include "service.hpp"
#include "store.hpp"
#include "transport.hpp"

namespace corvalin {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;

// One live connection: one read loop, one write at a time from a queue bounded in bytes.
// NextLayer is PlainStream, or TlsStream behind HTTPS.
template <class NextLayer>
class WsSession : public std::enable_shared_from_this<WsSession<NextLayer>>, public Mailbox, public FrameContext {
 public:
  WsSession(NextLayer stream, Service& service)
      : ws_(std::move(stream)),
        service_(service),
        bucket_(service.options().ws_rate, service.options().ws_burst) {}

  void start(http::request<http::string_body> upgrade) {
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = std::chrono::seconds(60);  // pinged at half of it; dead peers go
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(service_.options().ws_max_frame);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "corvalin"); }));
    ws_.async_accept(upgrade, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return self->shut("");
      self->read();
    });
  }

  // Mailbox: called from any thread.
  void authenticated(const std::string& user_id, const std::string& session_id) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), user_id, session_id] {
      if (self->ended_) return;
      self->user_id_ = user_id;
      self->session_id_ = session_id;
    });
  }
  // Frames wait in the inbox until the connection's thread takes them. Everything one commit of
  // the store produces for this connection is handed over together (one post, then one write with
  // the socket corked), instead of a post and a send per frame.
  void deliver(Outgoing item) override {
    bool kick;
    {
      std::lock_guard lock(inbox_mutex_);
      inbox_.push_back(std::move(item));
      kick = !kick_pending_;
      kick_pending_ = true;
    }
    if (!kick) return;
    after_batch_actions([self = this->shared_from_this()] {
      net::post(self->ws_.get_executor(), [self] { self->take_inbox(); });
    });
  }
  void session_ended(bool revoked) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), revoked] {
      // What was delivered before the end still goes out first.
      self->take_inbox();
      if (self->closed_ || self->ended_) return;
      self->ended_ = true;
      self->user_id_.clear();
      if (revoked) self->enqueue({frame_text(R"({"type":"session_revoked"})")});
      self->close_when_drained_ = true;
      if (!self->writing_) self->close_gracefully();
    });
  }

  // FrameContext: on the connection's strand.
  const std::string& user_id() const override { return user_id_; }
  std::shared_ptr<Mailbox> mailbox() override { return this->shared_from_this(); }
  void reply(std::string frame) override { enqueue({frame_text(std::move(frame))}); }
  PostOffice& post_office() override { return service_.post_office(); }

 private:
  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) return shut("");
    if (!ended_) {
      if (!ws_.got_text()) {
        reply(error_frame("", "", "frames must be text"));
      } else if (!bucket_.take()) {
        // Dropped, not queued: the client keeps unacknowledged messages and sends them again.
        auto now = TokenBucket::Clock::now();
        if (now - last_rate_notice_ > std::chrono::seconds(1)) {
          last_rate_notice_ = now;
          reply(R"({"type":"rate_limited"})");
        }
      } else {
        auto data = buffer_.cdata();
        std::string_view text(static_cast<const char*>(data.data()), data.size());
        try {
          handle_frame(*this, text);
        } catch (const std::exception& e) {
          reply(error_frame("", "", "frame refused"));
        }
      }
    }
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > (1u << 20)) buffer_.shrink_to_fit();
    read();
  }

  void take_inbox() {
    {
      std::lock_guard lock(inbox_mutex_);
      taken_.swap(inbox_);
      kick_pending_ = false;
    }
    for (auto& item : taken_) enqueue(std::move(item));
    // Both vectors keep their capacity: a busy connection allocates for neither.
    taken_.clear();
  }

  void enqueue(Outgoing item) {
    if (closed_ || closing_) {
      if (item.requeue) service_.post_office().requeue({std::move(item)});
      return;
    }
    queued_bytes_ += item.text->size();
    queue_.push_back(std::move(item));
    if (queued_bytes_ > service_.options().ws_queue_limit && queue_.size() > 1) {
      // A reader this far behind would hold the service's memory hostage; its messages wait in
      // the outbox for the next connection. One frame alone always fits, however large.
      return shut("too slow");
    }
    if (!writing_) write();
  }

  void write() {
    writing_ = true;
    // With more than one frame waiting, the socket is corked until the queue is empty, so that
    // they leave in as few segments as fit: on loopback every segment costs the sender the
    // receiver's side of the stack too.
    if (!corked_ && queue_.size() > 1) set_cork(true);
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front().text),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    if (ec || closed_) return shut("");
    auto item = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= item.text->size();
    if (item.outbox_seq) written_seqs_.push_back(item.outbox_seq);
    if (item.page_end) service_.post_office().next_page(this->shared_from_this());
    if (queue_.empty() || written_seqs_.size() >= 64) flush_written();
    if (!queue_.empty()) return write();
    if (corked_) set_cork(false);
    if (close_when_drained_) close_gracefully();
  }

  void set_cork(bool on) {
    corked_ = on;
    int value = on ? 1 : 0;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    // A failure only costs the coalescing.
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
  }

  void flush_written() {
    if (!written_seqs_.empty()) service_.post_office().written(std::move(written_seqs_));
    written_seqs_.clear();
  }

  void close_gracefully() {
    if (closed_ || closing_) return;
    closing_ = true;
    ws_.async_close(websocket::close_code::normal,
                    [self = this->shared_from_this()](beast::error_code) { self->shut(""); });
  }

  void shut(const char* reason) {
    if (closed_) return;
    closed_ = true;
    flush_written();
    std::vector<Outgoing> requeue;
    for (auto& item : queue_)
      if (item.requeue) requeue.push_back(std::move(item));
    queue_.clear();
    queued_bytes_ = 0;
    if (!requeue.empty()) service_.post_office().requeue(std::move(requeue));
    service_.post_office().detach(this->shared_from_this());
    if (*reason) std::cerr << "ws: closing a connection of " << (user_id_.empty() ? "-" : user_id_) << ": " << reason << "\n";
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  websocket::stream<NextLayer> ws_;
  Service& service_;
  beast::flat_buffer buffer_;
  std::string user_id_, session_id_;
  TokenBucket bucket_;
  TokenBucket::Clock::time_point last_rate_notice_{};
  std::mutex inbox_mutex_;
  std::vector<Outgoing> inbox_;
  std::vector<Outgoing> taken_;  // the connection's own thread only
  bool kick_pending_ = false;
  std::deque<Outgoing> queue_;
  std::size_t queued_bytes_ = 0;
  std::vector<std::int64_t> written_seqs_;
  bool writing_ = false;
  bool corked_ = false;
  bool closed_ = false;
  bool ended_ = false;
  bool close_when_drained_ = false;
  bool closing_ = false;
};

}  // namespace

void start_ws_session(PlainStream stream, http::request<http::string_body> upgrade, Service& service) {
  std::make_shared<WsSession<PlainStream>>(std::move(stream), service)->start(std::move(upgrade));
}

void start_ws_session(TlsStream stream, http::request<http::string_body> upgrade, Service& service) {
  std::make_shared<WsSession<TlsStream>>(std::move(stream), service)->start(std::move(upgrade));
}

}  // namespace corvalin
