/*
 * Parses brace templates in one left-to-right pass that hands literal runs and placeholders to
 * callbacks, so filling a template and listing its names share the same field parsing. When
 * filling, a placeholder's name selects a value through a lookup, its accessor chain walks into
 * that value, and its conversion picks the form appended to the output. A failure throws as soon
 * as the pass reaches it, so the caller gets no partly filled text.
 */
#include "vemo_core/template.hpp"

#include <algorithm>
#include <charconv>
#include <functional>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_core {

namespace {

// The views point into the template text, so a Field is usable only while that text lives.
// "{d[k][1]!r}" gives the name "d", the accessor "[k][1]" and the conversion 'r'.
struct Field {
  std::string_view name;      // the first part, looked up in the values
  std::string_view accessor;  // ".attr[key]..." after the name
  char conversion = 's';
};

// Walks `text`, calling `literal` for literal runs and `field` for each placeholder.
template <class Literal, class OnField>
void scan(std::string_view text, Literal&& literal, OnField&& field) {
  std::size_t i = 0;
  std::size_t run = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        // The run is cut after the first brace of the pair and restarts after the second, so
        // "a}}b" yields "a}" and then "b".
        literal(text.substr(run, i + 1 - run));
        i += 2;
        run = i;
        continue;
      }
      throw ValueError("Single '}' encountered in format string");
    }
    if (c != '{') {
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      literal(text.substr(run, i + 1 - run));
      i += 2;
      run = i;
      continue;
    }
    literal(text.substr(run, i - run));
    if (i + 1 >= text.size()) throw ValueError("Single '{' encountered in format string");
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) throw ValueError("expected '}' before end of string");
    std::string_view body = text.substr(i + 1, close - i - 1);
    // The first '}' ends the field, so "{a{b}" has the body "a{b" and is refused here.
    if (body.find('{') != std::string_view::npos) throw ValueError("unexpected '{' in field name");
    Field f;
    // The specifier is cut off before the conversion is read: "{a!r:}" passes because its
    // specifier is empty, while "{a:>5}" throws.
    if (auto colon = body.find(':'); colon != std::string_view::npos) {
      if (colon + 1 < body.size()) {
        throw ValueError("Format specifiers are not supported: '" + std::string(body.substr(colon + 1)) + "'");
      }
      body = body.substr(0, colon);
    }
    if (auto bang = body.find('!'); bang != std::string_view::npos) {
      std::string_view conv = body.substr(bang + 1);
      if (conv.size() != 1 || (conv[0] != 'r' && conv[0] != 's' && conv[0] != 'a')) {
        throw ValueError("Unknown conversion specifier " + std::string(conv));
      }
      f.conversion = conv[0];
      body = body.substr(0, bang);
    }
    // npos is the largest size_t, so the minimum is the earlier separator, or npos when there is
    // none and the whole body is the name.
    const std::size_t split = std::min(body.find('.'), body.find('['));
    f.name = body.substr(0, split);
    if (split != std::string_view::npos) f.accessor = body.substr(split);
    // An empty name counts as index 0. The check comes before the callback, so listing names
    // throws here just as filling does.
    const bool positional =
        f.name.empty() || std::all_of(f.name.begin(), f.name.end(), [](char d) { return d >= '0' && d <= '9'; });
    if (positional) {
      std::string index = f.name.empty() ? "0" : std::string(f.name);
      throw IndexError("Replacement index " + index + " out of range for positional args tuple");
    }
    field(f);
    i = close + 1;
    run = i;
  }
  literal(text.substr(run));
}

// Takes one step off the left per turn and applies it to the result of the step before: "[k][1]"
// reads item "k", then item 1 of that.
Value apply_accessor(Value value, std::string_view accessor) {
  while (!accessor.empty()) {
    if (accessor[0] == '.') {
      const std::size_t end = std::min(accessor.find('.', 1), accessor.find('[', 1));
      value = value.attr(accessor.substr(1, end == std::string_view::npos ? end : end - 1));
      accessor = end == std::string_view::npos ? std::string_view() : accessor.substr(end);
    } else {  // '['
      const std::size_t end = accessor.find(']');
      if (end == std::string_view::npos) throw ValueError("Missing ']' in format string");
      std::string_view key = accessor.substr(1, end - 1);
      std::int64_t index = 0;
      auto [ptr, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
      // The whole key must parse as an integer. "1x", or digits too large for int64, stay a text
      // key.
      const bool numeric = ec == std::errc() && ptr == key.data() + key.size() && !key.empty();
      value = numeric ? value[Value(index)] : value[Value(key)];
      accessor = accessor.substr(end + 1);
    }
  }
  return value;
}

// `lookup` returns null for a name without a value, which becomes the KeyError; otherwise the
// pointer must stay valid until the value has been read.
std::string fill(std::string_view text, const std::function<const Value*(std::string_view)>& lookup) {
  std::string out;
  out.reserve(text.size() + 32);
  scan(
      text, [&](std::string_view lit) { out.append(lit); },
      [&](const Field& f) {
        const Value* found = lookup(f.name);
        if (!found) throw KeyError(Value(f.name));
        const Value v = f.accessor.empty() ? *found : apply_accessor(*found, f.accessor);
        if (f.conversion == 's') {
          append_str(out, v);
        } else {
          append_repr(out, v);
        }
      });
  return out;
}

}  // namespace

std::string format_template(std::string_view text, const Kwargs& values) {
  return fill(text, [&](std::string_view name) { return values.find(name); });
}

std::string format_template(std::string_view text, const Dict& values) {
  return fill(text, [&](std::string_view name) { return values.find(Value(name)); });
}

std::vector<std::string> template_field_names(std::string_view text) {
  std::vector<std::string> names;
  scan(
      text, [](std::string_view) {},
      [&](const Field& f) {
        // Accessors are ignored, so "{a.x} {a[0]}" lists "a" once.
        std::string name(f.name);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
      });
  return names;
}

}  // namespace vemo_core
