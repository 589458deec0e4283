// One loop's connection cache of one Session.
#pragma once

#include <curl/curl.h>

namespace vemo_http::detail {

// A `curl_share` of the connections, DNS answers and TLS sessions of one Session's transfers on one loop. It is used
// on that loop's strand alone and takes no lock: libcurl does not support connections shared between threads, and
// the strand orders every use, also when several threads run the loop.
class ConnectionShare {
 public:
  ConnectionShare();
  // Every handle that used the share has been cleaned up by now.
  ~ConnectionShare();
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;

  CURLSH* get() const noexcept { return share_; }

 private:
  CURLSH* share_ = nullptr;
};

}  // namespace vemo_http::detail
