// What a Session's awaited transfers and its blocking handle hold in common.
#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "vemo_http/detail/transfer_gate.hpp"
#include "vemo_http/http.hpp"

namespace vemo_http::detail {

// A Session's connection cache (with its DNS and TLS session caches), which its transfers on any loop and its
// blocking handle use, possibly from several threads at once; and the gate of its awaited transfers.
class ConnectionShare {
 public:
  ConnectionShare();
  // Every handle that used the share has been cleaned up by now: transfers hold the share until they end.
  ~ConnectionShare();
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;

  CURLSH* get() const noexcept { return share_; }

  TransferGate gate{MAX_TRANSFERS_AT_ONCE};

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept;
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept;

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

}  // namespace vemo_http::detail
