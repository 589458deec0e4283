/*
 * Runs a real cpp-httplib server on a free loopback port for the lifetime of an object, over plain
 * HTTP or over TLS with a certificate made on the spot. The constructor registers handlers, binds,
 * starts the listening thread and returns once the server is running, so a client may connect at
 * once. The destructor wakes paused handlers before it stops the server and joins the thread.
 * Beside it stand helpers for large bodies, for a short accept queue and for an address that
 * refuses connections.
 */
#include "vemo_testing/http_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace vemo_testing {

namespace {

// The free function is a template argument, so the deleter has no state and the handles below stay
// as small as raw pointers.
template <class T, void (*Free)(T*)>
struct OpenSslFree {
  void operator()(T* p) const noexcept { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;

void require(bool ok) {
  if (!ok) throw std::runtime_error("The test certificate could not be made");
}

// The memory belongs to the BIO, so the text is copied out before `bio` is freed on return.
std::string pem_of(const std::function<int(BIO*)>& write) {
  const Bio bio(BIO_new(BIO_s_mem()));
  require(bio != nullptr && write(bio.get()) == 1);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The BIO reads the PEM text in place without copying it, so `tls` must outlive the BIO, as it
// does within this call. Text that does not parse gives a null key, which `require` turns into an
// exception.
Key key_of(const TestCertificate& tls) {
  const Bio bio(BIO_new_mem_buf(tls.private_key_pem.data(), static_cast<int>(tls.private_key_pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  require(key != nullptr);
  return key;
}

Certificate certificate_of(const TestCertificate& tls) {
  const Bio bio(BIO_new_mem_buf(tls.certificate_pem.data(), static_cast<int>(tls.certificate_pem.size())));
  Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  require(certificate != nullptr);
  return certificate;
}

}  // namespace

TestCertificate make_test_certificate() {
  const Key key(EVP_EC_gen("P-256"));
  require(key != nullptr);
  const Certificate certificate(X509_new());
  require(certificate != nullptr);
  // Versions count from zero: 2 means X.509 v3, the version that allows the extensions added
  // below.
  require(X509_set_version(certificate.get(), 2) == 1);
  require(ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) == 1);
  // Validity starts an hour in the past, so a slightly slow clock does not reject the certificate,
  // and ends 24 hours from now.
  require(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr);
  require(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600) != nullptr);
  require(X509_set_pubkey(certificate.get(), key.get()) == 1);
  // This points into the certificate, which keeps ownership: it must not be freed here.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0) == 1);
  // The issuer equals the subject, as a self-signed certificate requires.
  require(X509_set_issuer_name(certificate.get(), name) == 1);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  // Clients match an IP address against the subject alternative names, so the common name alone
  // would not do. CA:TRUE lets a client load the certificate as its own trusted root.
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr);
    // `X509_add_ext` stores a copy, so ours is freed either way, and before the check that may
    // throw.
    const int added = X509_add_ext(certificate.get(), extension, -1);
    X509_EXTENSION_free(extension);
    require(added == 1);
  }
  // Signing comes last because the signature covers everything set above. It returns the
  // signature's size, not 1, hence the comparison with 0.
  require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0);
  return TestCertificate{
      pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); }),
      pem_of([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      })};
}

HttpServer::HttpServer(const std::function<void(httplib::Server&)>& setup, const TestCertificate* tls)
    : tls_(tls != nullptr) {
  if (tls != nullptr) {
    const Certificate certificate = certificate_of(*tls);
    const Key key = key_of(*tls);
    // The server's SSL context takes its own references, so both handles may be released at the
    // end of this block.
    server_ = std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *server_;
  // Handlers are registered before the listening thread exists, so no request can meet a
  // half-built table.
  setup(server);
  // An idle keep-alive connection holds a server thread until this time-out, and stopping waits for it.
  server.set_keep_alive_timeout(1);
  // Headers and body go out in two writes; with Nagle's algorithm the second waits for a delayed ACK (40 ms) on a
  // reused connection.
  server.set_tcp_nodelay(true);
  // Binding happens on the calling thread, so the port is known, and a failure can be thrown,
  // before any thread is started.
  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("The test HTTP server could not bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // cpp-httplib 0.11 has no wait_until_ready: poll.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server.is_running()) {
    // A constructor that throws does not run the destructor, and destroying a joinable
    // `std::thread` ends the process, so the thread is joined here first.
    if (std::chrono::steady_clock::now() > deadline) {
      server.stop();
      thread_.join();
      throw std::runtime_error("The test HTTP server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpServer::~HttpServer() {
  {
    // Set under the lock, so that a handler in `pause` cannot test the flag, miss the notification
    // and then sleep for its full time. Stopping waits for running handlers, so they are woken
    // first.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_->stop();
  thread_.join();
}

std::string HttpServer::base_url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void HttpServer::set_listen_backlog(int backlog) {
  // cpp-httplib keeps its socket to itself: find the listening socket on our port among this process's files.
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) throw std::runtime_error("/proc/self/fd cannot be read");
  bool found = false;
  while (const dirent* entry = ::readdir(fds)) {
    // "." and ".." become 0 here and are skipped with the standard streams.
    const int fd = std::atoi(entry->d_name);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int listening = 0;
    socklen_t flag_length = sizeof listening;
    // Accepted connections share the server's local port, so SO_ACCEPTCONN is needed to tell the
    // listening socket from them.
    if (fd <= 2 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET || ntohs(address.sin_port) != port_ ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0 || listening == 0) {
      continue;
    }
    // On Linux a second `listen` on a listening socket just replaces its backlog.
    found = ::listen(fd, backlog) == 0;
    break;
  }
  ::closedir(fds);
  if (!found) throw std::runtime_error("The test server's listening socket was not found");
}

// Returns early when the server stops, and at once if it is already stopping. The predicate also
// absorbs spurious wake-ups.
void HttpServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  stopping_changed_.wait_for(lock, duration, [this] { return stopping_; });
}

// Sends `head`, then zero bytes up to `size`, without holding the whole body in memory. The
// provider is called again with a growing offset: for a head of 10 bytes and a size of 100000 it
// writes 10, then 65536, then 34454 bytes. A `size` below the head's length cuts the head short.
void set_padded_content(httplib::Response& res, std::string head, std::size_t size, const std::string& content_type) {
  res.set_content_provider(size, content_type,
                           [head = std::move(head)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             static const std::string zeros(std::size_t{1} << 16, '\0');
                             if (offset < head.size()) {
                               return sink.write(head.data() + offset, std::min(length, head.size() - offset));
                             }
                             return sink.write(zeros.data(), std::min(length, zeros.size()));
                           });
}

std::string refused_base_url() {
  // Bind a socket to a free port without listening, note the port and close it. Another process could take the
  // port in between, but the system hands out recently closed ports last.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("No socket for a free port on 127.0.0.1");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system to choose; `getsockname` below then overwrites `address` with the port
  // it picked.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  // Checked only after the close, so a failure does not leak the descriptor.
  if (!bound) throw std::runtime_error("No free port on 127.0.0.1");
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace vemo_testing
