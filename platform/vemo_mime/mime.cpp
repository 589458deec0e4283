/*
 * Types a buffer by its content with a libmagic handle opened for that one call, and turns each
 * libmagic failure into an `OSError`.
 */
#include "vemo_mime/mime.hpp"

#include <magic.h>

#include <memory>
#include <string>

#include "vemo_core/errors.hpp"

namespace vemo_mime {

namespace {

struct MagicCloser {
  void operator()(magic_set* handle) const noexcept { magic_close(handle); }
};

[[noreturn]] void throw_magic_error(magic_t handle, std::string_view what) {
  // The message belongs to the handle, so it is copied into the exception before unwinding closes
  // the handle.
  const char* message = handle != nullptr ? magic_error(handle) : nullptr;
  throw vemo_core::OSError(std::string(what) + ": " + (message != nullptr ? message : "unknown libmagic failure"));
}

}  // namespace

std::string mime_type_of(std::string_view bytes) {
  std::unique_ptr<magic_set, MagicCloser> handle(magic_open(MAGIC_MIME_TYPE));
  if (!handle) throw vemo_core::OSError("libmagic could not be opened");
  // A null path selects libmagic's default database.
  if (magic_load(handle.get(), nullptr) != 0) throw_magic_error(handle.get(), "libmagic could not load its database");
  const char* type = magic_buffer(handle.get(), bytes.data(), bytes.size());
  if (type == nullptr) throw_magic_error(handle.get(), "libmagic could not type the data");
  // The returned string is a copy, made before the handle that owns `type` closes.
  return type;
}

}  // namespace vemo_mime
