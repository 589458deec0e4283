#include "vemo_http/detail/connection_share.hpp"

#include <cstddef>

#include "vemo_core/errors.hpp"
#include "vemo_http/detail/curl_handles.hpp"

namespace vemo_http::detail {

ConnectionShare::ConnectionShare() {
  initialise_curl();
  share_ = curl_share_init();
  if (share_ == nullptr) throw vemo_core::OSError("The HTTP client could not create a connection cache");
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (curl_share_setopt(share_, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      curl_share_cleanup(share_);
      throw vemo_core::OSError("The HTTP client could not create a connection cache");
    }
  }
}

ConnectionShare::~ConnectionShare() { curl_share_cleanup(share_); }

void ConnectionShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
  static_cast<ConnectionShare*>(user)->mutexes_.at(static_cast<std::size_t>(data)).lock();
}

void ConnectionShare::unlock(CURL*, curl_lock_data data, void* user) noexcept {
  static_cast<ConnectionShare*>(user)->mutexes_.at(static_cast<std::size_t>(data)).unlock();
}

}  // namespace vemo_http::detail
