// Error kinds of the library.
//
// Every kind derives from `vemo_core::Error`, which names the kind, and from exactly one standard exception class,
// so `catch (const std::exception&)` sees every error once. The kinds form a hierarchy of their own that fallbacks
// catch by: catching `LookupError` catches `KeyError` and `IndexError`, catching `ValueError` catches
// `ValidationError` and `JSONDecodeError`.
//
// A cause rides along with `std::throw_with_nested(NewError(...))` inside a catch block and is read back with
// `std::rethrow_if_nested` (see `cause_of`).
#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace vemo_core {

class Value;

// Mix-in naming the kind of an error. Not derived from std::exception so that each concrete kind inherits
// std::exception exactly once.
class Error {
 public:
  virtual ~Error() = default;
  virtual const char* kind() const noexcept = 0;
};

#define VEMO_CORE_ERROR_KIND(Name, Base)                                   \
  class Name : public Base {                                               \
   public:                                                                 \
    using Base::Base;                                                      \
    const char* kind() const noexcept override { return #Name; }           \
  }

// The roots: each joins a standard exception class to the mix-in.
class ValueError : public std::invalid_argument, public Error {
 public:
  explicit ValueError(const std::string& message) : std::invalid_argument(message) {}
  const char* kind() const noexcept override { return "ValueError"; }
};

class RuntimeError : public std::runtime_error, public Error {
 public:
  explicit RuntimeError(const std::string& message) : std::runtime_error(message) {}
  const char* kind() const noexcept override { return "RuntimeError"; }
};

class LookupError : public std::out_of_range, public Error {
 public:
  explicit LookupError(const std::string& message) : std::out_of_range(message) {}
  const char* kind() const noexcept override { return "LookupError"; }
};

// Base of the kinds that are neither value, lookup nor runtime errors; it has no name of its own in messages.
class OtherError : public std::runtime_error, public Error {
 public:
  explicit OtherError(const std::string& message) : std::runtime_error(message) {}
};

VEMO_CORE_ERROR_KIND(ValidationError, ValueError);
VEMO_CORE_ERROR_KIND(JSONDecodeError, ValueError);
VEMO_CORE_ERROR_KIND(UnicodeError, ValueError);
VEMO_CORE_ERROR_KIND(NotImplementedError, RuntimeError);
VEMO_CORE_ERROR_KIND(IndexError, LookupError);
VEMO_CORE_ERROR_KIND(TypeError, OtherError);
VEMO_CORE_ERROR_KIND(AttributeError, OtherError);
VEMO_CORE_ERROR_KIND(AssertionError, OtherError);
VEMO_CORE_ERROR_KIND(ImportError, OtherError);
VEMO_CORE_ERROR_KIND(OSError, OtherError);
VEMO_CORE_ERROR_KIND(FileNotFoundError, OSError);
VEMO_CORE_ERROR_KIND(TimeoutError, OSError);
VEMO_CORE_ERROR_KIND(ConnectionError, OSError);

// A missing key. `what()` is the key's quoted form ("'name'"), as the message of such an error reads; the key
// itself is kept so that `message_text` and callers can show it.
class KeyError : public LookupError {
 public:
  explicit KeyError(const Value& key);
  // For lookups whose key is already a finished text (shown as given, not quoted again).
  explicit KeyError(const std::string& shown_key);
  const char* kind() const noexcept override { return "KeyError"; }
  const Value& key() const noexcept { return *key_; }

 private:
  std::shared_ptr<const Value> key_;
};

#undef VEMO_CORE_ERROR_KIND

// The kind name of any exception: an Error's own kind, "Exception" for other std::exceptions.
std::string error_kind(const std::exception& e);

// The message text of an error as it is inserted into messages ("{error}"): `what()`, which for a KeyError is the
// key's quoted form.
std::string message_text(const std::exception& e);

// `Kind('message')`: the kind and the quoted message text, as an error is shown inside another text. A KeyError
// shows its key's quoted form once: KeyError('k'), KeyError(3).
std::string error_repr(const std::exception& e);

// The kind and message of the exception held by `eptr`, joined as "Kind: message"; empty for a null pointer.
std::string describe(const std::exception_ptr& eptr);

// The cause attached with std::throw_with_nested, or null when there is none.
std::exception_ptr cause_of(const std::exception& e);

// Rethrows the error held by `error` with `cause` attached as its cause (read back with `cause_of`), for a second
// attempt whose failure must carry the first. The error keeps its kind: each vemo_core kind is rethrown as itself
// (a class derived from one as that kind); an error of another kind, or one that already carries a cause, is
// rethrown unchanged.
[[noreturn]] void rethrow_with_cause(const std::exception_ptr& error, const std::exception_ptr& cause);

// Whether `eptr` is the cancellation of an asynchronous operation (asio's operation_aborted, as delivered through
// a cancellation slot). Every catch-all fallback rethrows a cancellation before it falls back.
bool is_cancellation(const std::exception_ptr& eptr) noexcept;

}  // namespace vemo_core
