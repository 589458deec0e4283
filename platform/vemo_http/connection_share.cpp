/*
 * Builds and frees one libcurl share handle, with a failure at any step thrown as an OSError.
 */
#include "vemo_http/detail/connection_share.hpp"

#include "vemo_core/errors.hpp"
#include "vemo_http/detail/curl_handles.hpp"

namespace vemo_http::detail {

ConnectionShare::ConnectionShare() {
  initialise_curl();
  share_ = curl_share_init();
  if (share_ == nullptr) throw vemo_core::OSError("The HTTP client could not create a connection cache");
  for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (curl_share_setopt(share_, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      // A constructor that throws never reaches its destructor, so the handle is freed here.
      curl_share_cleanup(share_);
      throw vemo_core::OSError("The HTTP client could not create a connection cache");
    }
  }
}

// libcurl refuses to free a share still in use.
ConnectionShare::~ConnectionShare() { curl_share_cleanup(share_); }

}  // namespace vemo_http::detail
