// Load generator for the relay benchmark: N paired WebSocket clients exchanging 1 KB messages,
// against corvalin-server (JSON frames, "delivered" receipts like a real client) or nats-server
// (its text protocol over its WebSocket listener; receipts published back to the sender unless
// --nats-receipts 0). Also measures idle authenticated connections.
//
//   relay-load --target corvalin --host 127.0.0.1 --port P --clients 1000 --seconds 20
//   relay-load --target nats --host 127.0.0.1 --port P --clients 1000 --seconds 20
//   relay-load ... --idle 5000 --server-pid PID     (idle connections and the server's memory)
#include <sys/resource.h>
#include <unistd.h>

#include <utility>  // before Asio: its coroutine header needs std::exchange and forgets to include it

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Parsed once and held by reference by the registrar and every client, so it must outlive them
// all.
struct Settings {
  std::string target = "corvalin";
  std::string host = "127.0.0.1";
  std::string port = "8080";
  int clients = 1000;
  int window = 1;  // messages in flight per sender (closed loop)
  double rate = 0;  // messages per second over all senders; 0: closed loop
  int seconds = 20;
  int warmup = 3;
  int payload = 1024;
  // Number of extra authenticated connections opened after the load phase to measure server
  // memory; it only takes effect together with server_pid.
  int idle = 0;
  // 0 means the server is not sampled: its CPU is reported as 0 and the idle phase is skipped.
  int server_pid = 0;
  // nats only: every received message answered with a "delivered" receipt published to its
  // sender, so that nats relays the same client frames as corvalin does (message and receipt).
  bool nats_receipts = true;
  // Start of every user name, together with the process id, so repeated runs do not collide with
  // accounts registered earlier.
  std::string tag = "bench";
};

// User plus system CPU time of a process, in seconds.
double cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself contain spaces or ')', so the fields are located
  // after the last ')'; close + 2 skips ") " and lands on the state field. An unreadable file
  // yields an empty string and returns 0.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  // The eleven skipped fields run from state to cmajflt; utime and stime follow, counted in clock
  // ticks, which _SC_CLK_TCK turns into seconds.
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Steady-clock nanoseconds embedded in message ids; they are comparable only within this process,
// which is where both sender and receiver live.
std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

long rss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Registers an account over HTTP (keep-alive) and answers its token.
class Registrar {
 public:
  // Connects synchronously once; every create reuses this HTTP/1.1 keep-alive connection.
  Registrar(net::io_context& ioc, const Settings& s) : stream_(ioc), s_(s) {
    tcp::resolver resolver(ioc);
    stream_.connect(resolver.resolve(s.host, s.port));
  }
  std::string create(const std::string& user) {
    http::request<http::string_body> req{http::verb::post, "/api/register", 11};
    req.set(http::field::host, s_.host);
    req.set(http::field::content_type, "application/json");
    req.body() = "{\"userId\":\"" + user + "\",\"password\":\"bench-password\",\"publicKey\":\"-----BEGIN PGP PUBLIC KEY BLOCK-----\\nbench\\n\"}";
    req.prepare_payload();
    http::write(stream_, req);
    http::response<http::string_body> res;
    // buffer_ is a member so that bytes read past one response stay available for the next.
    http::read(stream_, buffer_, res);
    auto& body = res.body();
    auto at = body.find("\"token\":\"");
    if (res.result() != http::status::ok || at == std::string::npos)
      throw std::runtime_error("register " + user + ": " + body);
    // at + 9 skips the nine characters of "token":" and the next 64 characters are taken as the
    // token.
    return body.substr(at + 9, 64);
  }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  const Settings& s_;
};

// name must include the opening quote, as in "id":"; the value is the raw text up to the next
// quote, with no unescaping, or the rest of the text when no quote follows.
std::string field(std::string_view text, std::string_view name) {
  auto at = text.find(name);
  if (at == std::string_view::npos) return {};
  at += name.size();
  auto end = text.find('"', at);
  return std::string(text.substr(at, end - at));
}

// measuring limits counting to the window between warm-up and stop; running suppresses error
// output and closed-loop resends once shutdown begins.
struct Stats {
  std::vector<std::uint32_t> latency_us;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  bool measuring = false;
  bool running = false;
};

class Client;
using Clients = std::vector<std::shared_ptr<Client>>;

// Every handler captures shared_from_this(), which keeps the client alive while any operation on
// it is still pending.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(net::io_context& ioc, const Settings& s, Stats& stats, Clients& all, int index)
      : ws_(net::make_strand(ioc)), s_(s), stats_(stats), all_(all), index_(index) {}

  std::string user;
  std::string token;
  // Index of the client this one sends to; main sets it to i ^ 1, pairing 0 with 1, 2 with 3, and
  // so on.
  int partner = -1;
  // Messages this client sent that have not yet arrived; the receiving client decrements it in
  // arrived.
  int in_flight = 0;
  bool ready = false;

  // Connect, disable Nagle, handshake on "/" for nats or "/ws" for corvalin, queue the auth frame
  // for corvalin, and start reading; readiness is signalled later, by auth_ok or by the first
  // PONG.
  void open(tcp::resolver::results_type endpoints, std::function<void()> on_ready) {
    on_ready_ = std::move(on_ready);
    beast::get_lowest_layer(ws_).async_connect(endpoints, [self = shared_from_this()](beast::error_code ec, auto) {
      if (ec) return self->fail("connect", ec);
      beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
      // 64 << 20 allows messages of up to 64 MiB.
      self->ws_.read_message_max(64 << 20);
      self->ws_.async_handshake(self->s_.host + ":" + self->s_.port, self->s_.target == "nats" ? "/" : "/ws",
                                [self](beast::error_code ec) {
                                  if (ec) return self->fail("handshake", ec);
                                  self->ws_.binary(self->s_.target == "nats");
                                  if (self->s_.target == "corvalin")
                                    self->push("{\"type\":\"auth\",\"token\":\"" + self->token + "\"}");
                                  self->read();
                                });
    });
  }

  // Next message of the closed loop or the open-loop timer.
  void send_message() {
    // The id carries sender index, sequence number and send time, for example "12-3-9000000000",
    // so the receiver can find the sender and the latency from the id alone.
    auto id = std::to_string(index_) + "-" + std::to_string(seq_++) + "-" + std::to_string(now_ns());
    const auto& to = all_[partner]->user;
    ++in_flight;
    if (stats_.measuring) ++stats_.sent;
    if (s_.target == "corvalin") {
      push("{\"type\":\"message\",\"id\":\"" + id + "\",\"to\":\"" + to + "\",\"ciphertext\":\"" + filler() + "\"}");
    } else {
      auto payload = "{\"type\":\"message\",\"id\":\"" + id + "\",\"from\":\"" + user + "\",\"ciphertext\":\"" + filler() + "\"}";
      // NATS publish: subject u.<recipient>, payload byte count, CRLF, payload, CRLF; each client
      // subscribes to its own subject in on_nats.
      push("PUB u." + to + " " + std::to_string(payload.size()) + "\r\n" + payload + "\r\n");
    }
  }

  // From any thread: the socket is only ever touched on the client's own strand, since closing it
  // while a handler of the I/O thread uses it is a data race.
  void close() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }

 private:
  // A function-local static built on the first call and shared by all clients, which works because
  // they all hold the same Settings.
  const std::string& filler() {
    static const std::string text(static_cast<std::size_t>(s_.payload), 'q');
    return text;
  }

  void fail(const char* what, beast::error_code ec) {
    // Errors after shutdown begins are expected from closed sockets and stay silent; either way
    // the failed operation's chain ends and is not retried.
    if (stats_.running) std::cerr << "client " << index_ << ": " << what << ": " << ec.message() << "\n";
  }

  // Posting to the strand confines queue_ and writing_ to it; Beast allows only one async_write at
  // a time, so frames wait in the queue.
  void push(std::string frame) {
    net::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      self->queue_.push_back(std::move(frame));
      if (!self->writing_) self->write();
    });
  }

  void write() {
    writing_ = true;
    // The frame stays at the front of the deque until its write completes; push_back on a deque
    // does not invalidate references, so the buffer remains valid meanwhile.
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->fail("write", ec);
      self->queue_.pop_front();
      if (!self->queue_.empty()) return self->write();
      self->writing_ = false;
    });
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->fail("read", ec);
      auto data = self->buffer_.cdata();
      std::string_view text(static_cast<const char*>(data.data()), data.size());
      if (self->s_.target == "corvalin") self->on_corvalin(text);
      else self->on_nats(text);
      // Each message is consumed whole before the next read, so the buffer never carries bytes
      // from one message into the next.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void became_ready() {
    // The guard makes readiness fire on_ready_ only once, even though a PONG or auth_ok could
    // arrive again.
    if (ready) return;
    ready = true;
    if (on_ready_) on_ready_();
  }

  void on_corvalin(std::string_view frame) {
    // Frames are recognised by substring search rather than parsed, which suffices for the frames
    // this generator exchanges.
    if (frame.find("\"type\":\"auth_ok\"") != std::string_view::npos) return became_ready();
    if (frame.find("\"type\":\"message\"") != std::string_view::npos) {
      auto id = field(frame, "\"id\":\"");
      auto from = field(frame, "\"from\":\"");
      // A real client answers every message with a "delivered" receipt, which also clears it
      // from the service's outbox.
      push("{\"type\":\"receipt\",\"to\":\"" + from + "\",\"id\":\"" + id + "\",\"status\":\"delivered\"}");
      arrived(id);
      return;
    }
    if (frame.find("\"type\":\"error\"") != std::string_view::npos || frame.find("rate_limited") != std::string_view::npos)
      std::cerr << "client " << index_ << ": " << frame.substr(0, 200) << "\n";
  }

  // One WebSocket message may hold part of a protocol line or several lines, so bytes accumulate
  // in pending_ and only complete lines are handled.
  void on_nats(std::string_view chunk) {
    pending_.append(chunk);
    std::size_t pos = 0;
    for (;;) {
      auto eol = pending_.find("\r\n", pos);
      if (eol == std::string::npos) break;
      std::string_view line(pending_.data() + pos, eol - pos);
      if (line.rfind("MSG ", 0) == 0) {
        auto last_space = line.rfind(' ');
        auto size = static_cast<std::size_t>(std::stoul(std::string(line.substr(last_space + 1))));
        // Example: "MSG u.x 1 5\r\nhello\r\n" has eol 11 and needs 11 + 2 + 5 + 2 = 20 bytes; with
        // fewer, pos stays at the MSG line and it is parsed again once more bytes arrive.
        if (pending_.size() < eol + 2 + size + 2) break;  // the payload is not all here yet
        std::string_view payload(pending_.data() + eol + 2, size);
        if (payload.find("\"type\":\"message\"") != std::string_view::npos) {
          auto id = field(payload, "\"id\":\"");
          if (s_.nats_receipts) {
            auto from = field(payload, "\"from\":\"");
            auto receipt = "{\"type\":\"receipt\",\"from\":\"" + user + "\",\"id\":\"" + id + "\",\"status\":\"delivered\"}";
            push("PUB u." + from + " " + std::to_string(receipt.size()) + "\r\n" + receipt + "\r\n");
          }
          arrived(id);
        }
        pos = eol + 2 + size + 2;
        continue;
      }
      if (line == "PING") push("PONG\r\n");
      else if (line == "PONG") became_ready();
      else if (line.rfind("INFO", 0) == 0 && !connected_) {
        connected_ = true;
        push("CONNECT {\"verbose\":false,\"pedantic\":false,\"protocol\":1}\r\nSUB u." + user + " 1\r\nPING\r\n");
      } else if (line.rfind("-ERR", 0) == 0) {
        std::cerr << "client " << index_ << ": " << line << "\n";
      }
      pos = eol + 2;
    }
    // Only fully handled bytes are dropped; an incomplete line or payload stays for the next
    // chunk.
    pending_.erase(0, pos);
  }

  // This client received a message: record its latency and free a slot of its sender.
  void arrived(const std::string& id) {
    auto first = id.find('-');
    auto last = id.rfind('-');
    // Ids without two distinct dashes are ignored and free no slot.
    if (first == std::string::npos || last == first) return;
    int sender = std::stoi(id.substr(0, first));
    auto sent_at = std::stoll(id.substr(last + 1));
    // Microseconds, clamped to the uint32_t range when stored.
    auto latency = (now_ns() - sent_at) / 1000;
    if (stats_.measuring) {
      ++stats_.received;
      stats_.latency_us.push_back(static_cast<std::uint32_t>(std::min<std::int64_t>(latency, UINT32_MAX)));
    }
    auto& from = all_[sender];
    // The slot is freed even outside the measuring window; in closed loop the sender immediately
    // sends its next message, so each sender keeps window messages outstanding.
    --from->in_flight;
    if (stats_.running && s_.rate == 0) from->send_message();
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  const Settings& s_;
  Stats& stats_;
  Clients& all_;
  int index_;
  std::uint64_t seq_ = 0;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool connected_ = false;
  std::string pending_;
  std::function<void()> on_ready_;
};

Settings parse(int argc, char** argv) {
  Settings s;
  // Flags come in flag/value pairs; a trailing flag without a value is ignored, and a malformed
  // number makes std::stoi throw, which main reports.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--target") s.target = value;
    else if (flag == "--host") s.host = value;
    else if (flag == "--port") s.port = value;
    else if (flag == "--clients") s.clients = std::stoi(value);
    else if (flag == "--window") s.window = std::stoi(value);
    else if (flag == "--rate") s.rate = std::stod(value);
    else if (flag == "--seconds") s.seconds = std::stoi(value);
    else if (flag == "--warmup") s.warmup = std::stoi(value);
    else if (flag == "--payload") s.payload = std::stoi(value);
    else if (flag == "--idle") s.idle = std::stoi(value);
    else if (flag == "--server-pid") s.server_pid = std::stoi(value);
    else if (flag == "--tag") s.tag = value;
    else if (flag == "--nats-receipts") s.nats_receipts = value != "0";
    else throw std::runtime_error("unknown flag " + flag);
  }
  // Partners are i ^ 1, so an odd count would leave the last client pairing with an index past the
  // end.
  if (s.clients % 2) throw std::runtime_error("--clients must be even: they come in pairs");
  return s;
}

// Opens `count` clients and waits until every one is authenticated (or subscribed).
Clients open_clients(net::io_context& ioc, const Settings& s, Stats& stats, Clients& all, int first_index, int count,
                     const std::string& prefix) {
  Clients made;
  // For corvalin, every account is registered synchronously over one HTTP connection before any
  // WebSocket opens; nats needs no accounts.
  if (s.target == "corvalin") {
    Registrar registrar(ioc, s);
    for (int i = 0; i < count; ++i) {
      auto c = std::make_shared<Client>(ioc, s, stats, all, first_index + i);
      c->user = prefix + std::to_string(first_index + i);
      c->token = registrar.create(c->user);
      made.push_back(c);
    }
  } else {
    for (int i = 0; i < count; ++i) {
      auto c = std::make_shared<Client>(ioc, s, stats, all, first_index + i);
      c->user = prefix + std::to_string(first_index + i);
      made.push_back(c);
    }
  }
  tcp::resolver resolver(ioc);
  auto endpoints = resolver.resolve(s.host, s.port);
  // Incremented from the I/O thread and polled here, hence atomic.
  std::atomic<int> ready{0};
  // A few hundred at a time, so the listener's backlog is never the thing being measured.
  for (std::size_t start = 0; start < made.size(); start += 200) {
    auto end = std::min(made.size(), start + 200);
    for (auto i = start; i < end; ++i) made[i]->open(endpoints, [&ready] { ++ready; });
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (ready < static_cast<int>(end) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Thrown to main, which prints it and exits with status 1.
    if (ready < static_cast<int>(end)) throw std::runtime_error("clients did not get ready in 30 s");
  }
  return made;
}

}  // namespace

// The function-try-block also catches failures from parse and from opening clients.
int main(int argc, char** argv) try {
  auto s = parse(argc, argv);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Each client holds a socket, so the soft limit on open files is raised to the hard limit;
  // failures here are ignored.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  net::io_context ioc;
  // Keeps ioc.run() from returning whenever no handler happens to be queued.
  auto work = net::make_work_guard(ioc);
  // A single thread runs every handler, so the strands never run concurrently and Stats is updated
  // without locks.
  std::thread runner([&] { ioc.run(); });
  Stats stats;
  Clients all;
  auto prefix = s.tag + std::to_string(::getpid() % 100000) + "u";
  // Clients hold all by reference and index it only once messages flow, which starts after this
  // assignment.
  all = open_clients(ioc, s, stats, all, 0, s.clients, prefix);
  for (int i = 0; i < s.clients; ++i) all[i]->partner = i ^ 1;

  stats.running = true;
  std::unique_ptr<net::steady_timer> ticker;
  std::function<void()> tick;
  if (s.rate == 0) {
    // Started on the I/O thread, which from then on sends each client's next message itself.
    net::post(ioc, [&] {
      for (auto& c : all)
        for (int w = 0; w < s.window; ++w) c->send_message();
    });
  } else {
    // Open loop: the clients take turns at the aggregate rate.
    ticker = std::make_unique<net::steady_timer>(ioc);
    // One tick sends 100 messages, so the interval spans 100 message periods; at 50000 msg/s that
    // is 2 ms.
    auto interval = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / s.rate * 100));
    auto next = std::make_shared<std::size_t>(0);
    tick = [&, interval, next] {
      for (int i = 0; i < 100; ++i) {
        auto& c = all[(*next)++ % all.size()];
        // Clients with 64 or more messages in flight are skipped, so slow delivery cannot grow a
        // backlog without bound.
        if (c->in_flight < 64) c->send_message();
      }
      // Rescheduling from the previous deadline instead of from now keeps late ticks from lowering
      // the average rate.
      ticker->expires_at(ticker->expiry() + interval);
      // tick is captured by reference; it lives in main until after the ticker is cancelled.
      ticker->async_wait([&tick](beast::error_code ec) { if (!ec) tick(); });
    };
    net::post(ioc, [&] {
      ticker->expires_after(interval);
      ticker->async_wait([&tick](beast::error_code ec) { if (!ec) tick(); });
    });
  }
  // During warm-up, traffic runs but measuring is still false.
  std::this_thread::sleep_for(std::chrono::seconds(s.warmup));
  net::post(ioc, [&] { stats.measuring = true; });
  auto t0 = Clock::now();
  double cpu0 = s.server_pid ? cpu_seconds(s.server_pid) : 0;
  double own0 = cpu_seconds(::getpid());
  std::this_thread::sleep_for(std::chrono::seconds(s.seconds));
  // Waiting for the I/O thread to clear measuring ensures latency_us and received no longer change
  // before they are read below.
  std::promise<void> stopped;
  net::post(ioc, [&] {
    stats.measuring = false;
    stats.running = false;
    if (ticker) ticker->cancel();
    stopped.set_value();
  });
  stopped.get_future().wait();
  double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  double server_cpu = s.server_pid ? cpu_seconds(s.server_pid) - cpu0 : 0;
  double own_cpu = cpu_seconds(::getpid()) - own0;

  auto lat = stats.latency_us;
  std::sort(lat.begin(), lat.end());
  // Index p * (n - 1), truncated; with 1000 samples, p99 is element 989. Divided by 1000 to turn
  // microseconds into milliseconds.
  auto pct = [&](double p) { return lat.empty() ? 0.0 : lat[static_cast<std::size_t>(p * (lat.size() - 1))] / 1000.0; };
  // elapsed runs until the I/O thread has stopped counting, so it also includes the wait for the
  // stop handler.
  double throughput = stats.received / elapsed;
  std::printf("%s%s clients=%d window=%d rate=%.0f payload=%d: %.0f msg/s delivered, p50 %.2f ms, p99 %.2f ms "
              "(%llu messages; server CPU %.1f us per message, load generator %.1f us)\n",
              s.target.c_str(), s.target == "nats" && !s.nats_receipts ? " (messages only)" : "", s.clients, s.window,
              s.rate, s.payload, throughput, pct(0.50), pct(0.99),
              static_cast<unsigned long long>(stats.received),
              stats.received ? server_cpu * 1e6 / static_cast<double>(stats.received) : 0.0,
              stats.received ? own_cpu * 1e6 / static_cast<double>(stats.received) : 0.0);
  std::fflush(stdout);

  if (s.idle > 0 && s.server_pid > 0) {
    // The load clients are closed first, and the server gets 2 s to release them before the
    // baseline RSS is read.
    for (auto& c : all) c->close();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long before = rss_kib(s.server_pid);
    Clients idle_all;
    // The "i" suffix keeps these account names apart from the load clients; these clients only
    // authenticate and never send.
    idle_all = open_clients(ioc, s, stats, idle_all, 0, s.idle, prefix + "i");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long after = rss_kib(s.server_pid);
    // Example: 5000 connections adding 100000 KiB gives 20480 bytes each, 20 KiB, about 52429 per
    // GiB.
    double per_conn = (after - before) * 1024.0 / s.idle;
    std::printf("%s idle: %d authenticated connections added %.1f MiB RSS (%.1f KiB each) -> %.0f per GiB\n",
                s.target.c_str(), s.idle, (after - before) / 1024.0, per_conn / 1024.0,
                per_conn > 0 ? (1024.0 * 1024 * 1024) / per_conn : 0.0);
    std::fflush(stdout);
    for (auto& c : idle_all) c->close();
  }
  for (auto& c : all) c->close();
  // Gives the posted closes time to run before ioc.stop() discards any handlers still queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Dropping the work guard lets run() return so the runner thread can be joined.
  work.reset();
  ioc.stop();
  runner.join();
  return 0;
} catch (const std::exception& e) {
  std::cerr << "relay-load: " << e.what() << "\n";
  return 1;
}
