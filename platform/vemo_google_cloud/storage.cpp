/*
 * Uploads and deletes storage objects over REST. A Blob holds only names and a pointer to its
 * client, and passes each call on to it; RestStorageClient builds the request and send_checked
 * adds the token, sends it and throws OSError for a status outside 200 to 299. The client is not
 * owned by the Blob, so it must outlive it.
 */
#include "vemo_google_cloud/storage.hpp"

#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_http/http.hpp"

namespace vemo_google_cloud {

namespace {

constexpr const char* SERVICE = "Cloud Storage";

// Takes the request by value, so the token header is added to this function's own copy.
void send_checked(AccessTokenSource& tokens, vemo_http::Request request) {
  const std::string token = tokens.token();
  request.headers.insert(request.headers.begin(), {"Authorization", "Bearer " + token});
  // The bearer token rides in a header: no redirect may take it elsewhere.
  request.follow_redirects = false;
  const vemo_http::Response response = vemo_http::send(request);
  if (response.status < 200 || response.status >= 300) {
    throw vemo_core::OSError(service_error_text(SERVICE, response.status, response.body, token));
  }
}

}  // namespace

void Blob::upload_from_string(std::string_view data) const { client_->upload_object(bucket_, name_, data); }

void Blob::remove() const { client_->delete_object(bucket_, name_); }

RestStorageClient::RestStorageClient(std::shared_ptr<AccessTokenSource> tokens, StorageSettings settings)
    : tokens_(std::move(tokens)), settings_(std::move(settings)) {}

void RestStorageClient::upload_object(const std::string& bucket, const std::string& object, std::string_view data) {
  vemo_http::Request request;
  request.method = vemo_http::Method::Post;
  // The bucket is a path segment and is encoded here, while the object name travels as a query
  // parameter.
  request.url = vemo_http::build_url(settings_.base_url + "/upload/storage/v1/b/" + vemo_http::url_encode(bucket) + "/o",
                                     {{"uploadType", "media"}, {"name", object}});
  request.headers = {{"Content-Type", "application/octet-stream"}};
  // The request owns its body, so the viewed bytes are copied.
  request.body = std::string(data);
  request.timeout = settings_.request_timeout;
  send_checked(*tokens_, std::move(request));
}

void RestStorageClient::delete_object(const std::string& bucket, const std::string& object) {
  vemo_http::Request request;
  request.method = vemo_http::Method::Delete;
  // An object name may contain slashes: "a/b.flac" must become "a%2Fb.flac" to stay one path
  // segment.
  request.url = settings_.base_url + "/storage/v1/b/" + vemo_http::url_encode(bucket) + "/o/" +
                vemo_http::url_encode(object);
  request.timeout = settings_.request_timeout;
  send_checked(*tokens_, std::move(request));
}

}  // namespace vemo_google_cloud
