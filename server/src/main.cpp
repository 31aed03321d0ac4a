// corvalin-server: the reference service.
#include <sodium.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <boost/asio/thread_pool.hpp>
#include <iostream>
#include <thread>
#include <vector>

#include "listener.hpp"
#include "options.hpp"
#include "service.hpp"

int main(int argc, char** argv) {
  using namespace corvalin;
  Options options;
  try {
    // argv[0] is the program name, so only argv[1..argc) go to the parser. A parse error exits
    // with status 2 after the usage text.
    options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const OptionsError& e) {
    std::cerr << "corvalin-server: " << e.what() << "\n" << usage_text();
    return 2;
  }
  if (options.show_help) {
    std::cout << usage_text();
    return 0;
  }
  // libsodium must be initialised before any of its functions are used; a negative result stops
  // the process before any socket opens.
  if (sodium_init() < 0) {
    std::cerr << "corvalin-server: libsodium failed to initialise\n";
    return 1;
  }
  // Every live client holds a socket; the default soft limit of 1024 would cap the relay there.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // A --threads of 0 means one per core; hardware_concurrency may itself report 0, hence the floor
  // of 1.
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());

  try {
    // Declared in this order so that the service (and its store thread, which posts to
    // connections) goes before the io_context those connections belong to.
    boost::asio::io_context ioc(static_cast<int>(threads));
    // The work pool gets at least two threads: 2 with --threads 1, 8 with --threads 8.
    boost::asio::thread_pool work_pool(std::max(2u, threads));
    std::unique_ptr<boost::asio::ssl::context> tls;
    if (!options.tls_cert.empty()) {
      tls = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
      tls->set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                       boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                       boost::asio::ssl::context::no_tlsv1_1);
      tls->use_certificate_chain_file(options.tls_cert);
      tls->use_private_key_file(options.tls_key, boost::asio::ssl::context::pem);
    }
    Service service(options);
    Listener listener(ioc, work_pool, service, tls.get());
    // With port 0 the kernel picks a port, and the returned bound port is the one printed below.
    auto port = listener.listen(options.listen_host, options.listen_port);

    boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
    // Closing the acceptor ends the accept loop, and ioc.stop makes every run() return, including
    // those on the runner threads.
    signals.async_wait([&](const boost::system::error_code&, int) {
      listener.stop();
      ioc.stop();
    });

    auto shown_host = options.listen_host.find(':') != std::string::npos ? "[" + options.listen_host + "]"
                                                                         : options.listen_host;
    std::cout << "listening on " << (tls ? "https" : "http") << "://" << shown_host << ":" << port << std::endl;

    std::vector<std::thread> runners;
    // The main thread is one of the I/O threads, so threads - 1 more are spawned: with threads =
    // 4, three plus main.
    for (unsigned i = 1; i < threads; ++i) runners.emplace_back([&ioc] { ioc.run(); });
    ioc.run();
    for (auto& t : runners) t.join();
    // The I/O threads finish first, then the pool drains its queued jobs, and only then does the
    // service stop.
    work_pool.join();
    service.stop();
  } catch (const std::exception& e) {
    std::cerr << "corvalin-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
