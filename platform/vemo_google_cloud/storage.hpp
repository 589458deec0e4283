// Google Cloud Storage: object upload and deletion through the public JSON API.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "vemo_google_cloud/credentials.hpp"

namespace vemo_google_cloud {

class StorageClient;

// An object of a bucket, by name; nothing is requested until it is used.
class Blob {
 public:
  Blob(StorageClient& client, std::string bucket, std::string name)
      : client_(&client), bucket_(std::move(bucket)), name_(std::move(name)) {}

  // Stores `data` as the object's content (application/octet-stream), replacing what was there.
  void upload_from_string(std::string_view data) const;
  // Deletes the object; `OSError` with the service's message when it fails (404 for a missing object).
  void remove() const;

  const std::string& bucket_name() const noexcept { return bucket_; }
  const std::string& name() const noexcept { return name_; }

 private:
  StorageClient* client_;
  std::string bucket_;
  std::string name_;
};

class Bucket {
 public:
  Bucket(StorageClient& client, std::string name) : client_(&client), name_(std::move(name)) {}
  Blob blob(std::string name) const { return Blob(*client_, name_, std::move(name)); }
  const std::string& name() const noexcept { return name_; }

 private:
  StorageClient* client_;
  std::string name_;
};

// `bucket(name).blob(name)` gives handles; the two operations behind them are what a client supplies.
class StorageClient {
 public:
  virtual ~StorageClient() = default;
  Bucket bucket(std::string name) { return Bucket(*this, std::move(name)); }

  virtual void upload_object(const std::string& bucket, const std::string& object, std::string_view data) = 0;
  virtual void delete_object(const std::string& bucket, const std::string& object) = 0;
};

struct StorageSettings {
  std::string base_url = "https://storage.googleapis.com";
  std::chrono::seconds request_timeout{300};
};

// The REST client: `POST {base}/upload/storage/v1/b/{bucket}/o?uploadType=media&name={object}` and
// `DELETE {base}/storage/v1/b/{bucket}/o/{object}`, names percent-encoded ("/" as %2F in a path segment). Blocking.
class RestStorageClient : public StorageClient {
 public:
  RestStorageClient(std::shared_ptr<AccessTokenSource> tokens, StorageSettings settings = {});

  void upload_object(const std::string& bucket, const std::string& object, std::string_view data) override;
  void delete_object(const std::string& bucket, const std::string& object) override;

  const StorageSettings& settings() const noexcept { return settings_; }

 private:
  std::shared_ptr<AccessTokenSource> tokens_;
  StorageSettings settings_;
};

}  // namespace vemo_google_cloud
