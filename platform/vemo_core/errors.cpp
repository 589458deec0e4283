/*
 * Turns caught exceptions into text and attaches one error to another as its cause. The text
 * helpers build on each other: error_kind finds the name through the Error mix-in, and error_repr
 * and describe join it with message_text. Functions given an exception_ptr must rethrow it to see
 * what it holds, so their logic sits in catch handlers whose order decides the result. cause_of
 * reads back what rethrow_with_cause attached.
 */
#include "vemo_core/errors.hpp"

#include <asio/error.hpp>

#include <system_error>

#include "vemo_core/text_forms.hpp"
#include "vemo_core/value.hpp"

namespace vemo_core {

KeyError::KeyError(const Value& key) : LookupError(repr(key)), key_(std::make_shared<const Value>(key)) {}
// Here key() returns the finished text, so for "'k'" the quotes are part of the key.
KeyError::KeyError(const std::string& shown_key)
    : LookupError(shown_key), key_(std::make_shared<const Value>(shown_key)) {}

std::string error_kind(const std::exception& e) {
  // Error is not a std::exception, so this cast goes sideways through the object's dynamic type; a
  // plain std::runtime_error fails it and is named "Exception".
  if (const auto* error = dynamic_cast<const Error*>(&e)) return error->kind();
  return "Exception";
}

std::string message_text(const std::exception& e) { return e.what(); }

std::string error_repr(const std::exception& e) {
  // A KeyError's message is already its key's quoted form (or a finished text shown as given): quoting it again
  // would show KeyError("'k'") for KeyError('k').
  if (dynamic_cast<const KeyError*>(&e) != nullptr) return error_kind(e) + "(" + message_text(e) + ")";
  return error_kind(e) + "(" + quote_text(message_text(e)) + ")";
}

std::string describe(const std::exception_ptr& eptr) {
  // std::rethrow_exception requires a non-null pointer, so null is answered before the try.
  if (!eptr) return {};
  try {
    std::rethrow_exception(eptr);
  } catch (const std::exception& e) {
    return error_kind(e) + ": " + message_text(e);
  } catch (...) {
    return "unknown error";
  }
}

std::exception_ptr cause_of(const std::exception& e) {
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) return nested->nested_ptr();
  return nullptr;
}

namespace {

// std::throw_with_nested captures the exception currently being handled. Rethrowing `cause` and
// catching it here makes it the innermost one, in place of the error whose handler called this
// function. The new exception is built from a copy of `error` as a K.
template <class K>
[[noreturn]] void throw_with_cause(const K& error, const std::exception_ptr& cause) {
  try {
    std::rethrow_exception(cause);
  } catch (...) {
    std::throw_with_nested(error);  // nests the exception being handled: `cause`
  }
}

}  // namespace

void rethrow_with_cause(const std::exception_ptr& error, const std::exception_ptr& cause) {
  try {
    // The nested_exception handler must stay ahead of the kinds: an error that already has a cause
    // also matches its kind's handler, which would replace that cause with the new one.
    std::rethrow_exception(error);
  } catch (const std::nested_exception&) {
    throw;
  }
  // Most derived kinds first, so that each is caught as itself.
#define VEMO_CORE_CAUSE_KIND(Kind) \
  catch (const Kind& e) {          \
    throw_with_cause(e, cause);    \
  }
  // A new kind needs its own line ahead of its base's. Without one, a kind under ValueError would
  // leave as a ValueError, and one directly under OtherError would reach catch (...) and lose the
  // cause.
  VEMO_CORE_CAUSE_KIND(ValidationError)
  VEMO_CORE_CAUSE_KIND(JSONDecodeError)
  VEMO_CORE_CAUSE_KIND(UnicodeError)
  VEMO_CORE_CAUSE_KIND(ValueError)
  VEMO_CORE_CAUSE_KIND(NotImplementedError)
  VEMO_CORE_CAUSE_KIND(RuntimeError)
  VEMO_CORE_CAUSE_KIND(KeyError)
  VEMO_CORE_CAUSE_KIND(IndexError)
  VEMO_CORE_CAUSE_KIND(LookupError)
  VEMO_CORE_CAUSE_KIND(TypeError)
  VEMO_CORE_CAUSE_KIND(AttributeError)
  VEMO_CORE_CAUSE_KIND(AssertionError)
  VEMO_CORE_CAUSE_KIND(ImportError)
  VEMO_CORE_CAUSE_KIND(FileNotFoundError)
  VEMO_CORE_CAUSE_KIND(TimeoutError)
  VEMO_CORE_CAUSE_KIND(ConnectionError)
  VEMO_CORE_CAUSE_KIND(OSError)
#undef VEMO_CORE_CAUSE_KIND
  catch (...) {
    throw;
  }
}

bool is_cancellation(const std::exception_ptr& eptr) noexcept {
  if (!eptr) return false;
  try {
    std::rethrow_exception(eptr);
  } catch (const std::system_error& e) {
    // Compares both the value and the category of the code, so another system_error is no
    // cancellation.
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace vemo_core
