/*
 * Builds records whose fields are checked against a type, and turns them into dicts, text and JSON
 * Schema. A RecordType holds the field specs, and a Record holds one value per spec at the same
 * index. Building and assignment both go through RecordBuilder, which runs a field's
 * pre-validator, kind check and post-validator and collects problems in a list. The entry points
 * turn such problems into one ValidationError, so a caller gets a finished record or an exception.
 */
#include "vemo_core/record.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_core {

namespace {

// One failed check. The location is a dotted path such as "items.0.name", and is empty when the
// value as a whole is wrong.
struct Problem {
  std::string location;
  std::string message;
};
using Problems = std::vector<Problem>;

// Adds one step to a dotted path: "items" and "0" give "items.0", while an empty prefix gives the
// part alone, without a leading dot.
std::string join_location(const std::string& prefix, std::string_view part) {
  if (prefix.empty()) return std::string(part);
  std::string out = prefix;
  out += '.';
  out += part;
  return out;
}

// The first line gives the count, then each problem has its location on one line and its message
// indented below. One missing field gives "1 validation error for Route", "name" and "  Field
// required". An empty location gets no line.
std::string problems_text(const std::string& type_name, const Problems& problems) {
  std::string out = std::to_string(problems.size());
  out += problems.size() == 1 ? " validation error for " : " validation errors for ";
  out += type_name;
  for (const Problem& p : problems) {
    out += '\n';
    if (!p.location.empty()) {
      out += p.location;
      out += '\n';
    }
    out += "  ";
    out += p.message;
  }
  return out;
}

// "Input should be 'a', 'b' or 'c'"
std::string enum_expectation(const TextEnumInfo& info) {
  std::string out = "Input should be ";
  const std::size_t n = info.values.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The separator goes before each value but the first, and the last one gets " or ". With three
    // values, i = 1 adds ", " and i = 2 adds " or "; a single value gets neither.
    if (i > 0) out += i + 1 == n ? " or " : ", ";
    out += quote_text(info.values[i]);
  }
  return out;
}

// A list passes its own spec on to its items, so a list of records needs a record type just as a
// record field does.
bool needs(FieldKind wanted, const FieldSpec& f) {
  return f.kind == wanted || (f.kind == FieldKind::List && f.item_kind == wanted);
}

// Rejects a bad spec when the type is defined. The later code relies on this: it dereferences the
// record type and the enumeration without testing them.
void check_spec(const std::string& type_name, const FieldSpec& f) {
  auto fail = [&](std::string_view problem) {
    throw ValueError("field '" + f.name + "' of " + type_name + " " + std::string(problem));
  };
  if (needs(FieldKind::Record, f) && !f.record_type) fail("needs a record type");
  if (needs(FieldKind::Enum, f) && f.enumeration == nullptr) fail("needs an enumeration");
  if (f.required && (f.default_factory || !f.default_value.is_none())) fail("is required but has a default");
  const Value& d = f.default_value;
  // One default value is handed to every record that lacks the field, so a container there could
  // be shared between records. A factory makes a new one each time.
  if (d.is_list() || d.is_set() || d.is_dict()) fail("must take a container default from default_factory");
}

// New containers all the way down, records turned into dicts.
Value dump(const Value& v) {
  switch (v.kind()) {
    case Kind::Object:
      // Only records are turned into dicts; other objects are passed on as they are.
      if (auto record = v.as<Record>()) return record->to_value();
      return v;
    case Kind::List: {
      List out;
      for (const Value& item : v.as_list()) out.append(dump(item));
      return out;
    }
    case Kind::Tuple: {
      std::vector<Value> items;
      for (const Value& item : v.as_tuple()) items.push_back(dump(item));
      return Tuple(std::move(items));
    }
    case Kind::Set:
      // Set members are copied as they stand, without going through dump.
      return v.as_set().copy();
    case Kind::Dict: {
      Dict out;
      for (const auto& [key, item] : v.as_dict()) out.set(key, dump(item));
      return out;
    }
    default:
      return v;
  }
}

}  // namespace

// The checks of building and assignment. Each check either gives the value to store or adds its problems and
// gives nothing, so that one build reports every problem at once.
struct RecordBuilder {
  // Runs the three steps in a fixed order: pre-validator, kind check, post-validator. Each sees
  // the result of the one before, and the first to fail ends the check of this field.
  static std::optional<Value> check_field(const FieldSpec& f, const Value& given, const std::string& location,
                                          Problems& problems) {
    Value v = given;
    // Runs before the null test, so it may turn a given value into None or replace None with a
    // value. Only a ValueError becomes a problem; exceptions of unrelated types leave the build at
    // once.
    if (f.pre_validator) {
      try {
        v = f.pre_validator(given);
      } catch (const ValueError& e) {
        problems.push_back({location, "Value error, " + std::string(e.what())});
        return std::nullopt;
      }
    }
    std::optional<Value> checked;
    // None skips the kind check on a nullable field but still reaches the post-validator, which
    // has to cope with it.
    if (v.is_none() && f.nullable) {
      checked = Value();
    } else {
      checked = check_kind(f.kind, f.item_kind, f, v, location, problems);
    }
    // Sees the converted value, for example the integer 3 when 3.0 was given. It can only refuse
    // the value, since nothing is taken back from the call.
    if (checked && f.post_validator) {
      try {
        f.post_validator(*checked);
      } catch (const ValueError& e) {
        problems.push_back({location, "Value error, " + std::string(e.what())});
        return std::nullopt;
      }
    }
    return checked;
  }

  // Checks one value and converts it where nothing is lost in meaning, such as 1 to true for a
  // boolean or a tuple to a list. For list items it calls itself with the item kind and the same
  // spec.
  static std::optional<Value> check_kind(FieldKind kind, FieldKind item_kind, const FieldSpec& f, const Value& v,
                                         const std::string& location, Problems& problems) {
    auto fail = [&](std::string message) -> std::optional<Value> {
      problems.push_back({location, std::move(message)});
      return std::nullopt;
    };
    switch (kind) {
      case FieldKind::Any:
        return v;
      case FieldKind::Bool:
        if (v.is_bool()) return v;
        if (v.is_int() && (v.as_int() == 0 || v.as_int() == 1)) return Value(v.as_int() == 1);
        return fail("Input should be a valid boolean");
      case FieldKind::Int:
        if (v.is_int()) return v;
        if (v.is_float()) {
          const double d = v.as_float();
          // Tested first because infinity equals its own truncation and would pass the next test
          // as a whole number.
          if (!std::isfinite(d)) return fail("Input should be a finite number");
          // 3.0 goes on and is stored as 3, while 3.5 stops here. A whole number outside the range
          // below, such as 1e19, falls through to the general message.
          if (d != std::trunc(d)) return fail("Input should be a valid integer, got a number with a fractional part");
          // 2^63 is exact as a double; whole values in [-2^63, 2^63) fit an int64.
          if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return Value(static_cast<std::int64_t>(d));
        }
        return fail("Input should be a valid integer");
      case FieldKind::Float:
        if (v.is_float()) return v;
        if (v.is_int()) return Value(static_cast<double>(v.as_int()));
        return fail("Input should be a valid number");
      case FieldKind::Str:
        // A member of an enumeration is stored by its text alone, without the enumeration.
        if (v.enumeration() != nullptr) return Value(v.as_str());
        if (v.is_str()) return v;
        return fail("Input should be a valid string");
      case FieldKind::Bytes:
        if (v.is_bytes()) return v;
        return fail("Input should be a valid bytes");
      case FieldKind::List: {
        if (!v.is_list() && !v.is_tuple()) return fail("Input should be a valid list");
        const std::vector<Value>& items = v.is_list() ? v.as_list().items() : v.as_tuple().items();
        // The list may already hold problems from other fields, so failure is judged by growth and
        // not by whether it is empty.
        const std::size_t before = problems.size();
        List out;
        for (std::size_t i = 0; i < items.size(); ++i) {
          // Items are checked with the item kind only: the field's validators and its nullable
          // flag do not apply to them. Passing Any as the next item kind means that the items of
          // an inner list are not checked.
          auto item =
              check_kind(item_kind, FieldKind::Any, f, items[i], join_location(location, std::to_string(i)), problems);
          if (item) out.append(std::move(*item));
        }
        if (problems.size() != before) return std::nullopt;
        return out;
      }
      case FieldKind::Dict:
        // Stores a copy, so that adding keys to the caller's dict later does not change the
        // record.
        if (v.is_dict()) return v.as_dict().copy();
        return fail("Input should be a valid dictionary");
      case FieldKind::Record:
        if (RecordPtr record = build(f.record_type, v, location, problems)) return record;
        return std::nullopt;
      case FieldKind::Enum:
        if (v.is_str()) {
          const TextEnumInfo& info = *f.enumeration;
          for (std::string_view text : info.values) {
            // The stored text is tied to its enumeration, which a plain string given by the caller
            // was not.
            if (text == v.as_str()) return Value(Str{std::string(text), &info});
          }
        }
        return fail(enum_expectation(*f.enumeration));
    }
    return fail("Input should be a valid value");
  }

  // A record of `type` from a dict, or `v` itself when it is already a record of that type.
  static RecordPtr build(const RecordTypePtr& type, const Value& v, const std::string& location, Problems& problems) {
    // An existing record is returned as the same object, not copied or checked again, so the
    // enclosing record shares it with the caller.
    if (RecordPtr record = v.as<Record>(); record && record->is_a(*type)) return record;
    if (!v.is_dict()) {
      problems.push_back({location, "Input should be a valid dictionary or instance of " + type->name()});
      return nullptr;
    }
    const Dict& dict = v.as_dict();
    // Only the names of the type's fields are looked up, so extra keys in the dict are ignored
    // without a problem.
    return build_fields(
        type, [&](const std::string& name) { return dict.find(Value(name)); }, location, problems);
  }

  // The lookup is a parameter so that keyword arguments and dicts go through the same code. It
  // returns a pointer to the given value, or null when the field was not given; a given None is
  // not the same as a missing field.
  template <class Find>
  static RecordPtr build_fields(const RecordTypePtr& type, Find find, const std::string& location, Problems& problems) {
    const std::size_t before = problems.size();
    std::vector<Value> values;
    values.reserve(type->fields().size());
    for (const FieldSpec& f : type->fields()) {
      const Value* given = find(f.name);
      if (given == nullptr) {
        if (f.required) problems.push_back({join_location(location, f.name), "Field required"});
        // Defaults are stored without any check or validator. A missing required field gets a
        // placeholder here, so that the values stay in step with the fields until the build is
        // given up below.
        values.push_back(f.default_factory ? f.default_factory() : f.default_value);
        continue;
      }
      std::optional<Value> checked = check_field(f, *given, join_location(location, f.name), problems);
      // The empty value only holds the place of a failed field, and the loop goes on so that later
      // problems are reported too.
      values.push_back(checked ? std::move(*checked) : Value());
    }
    if (problems.size() != before) return nullptr;
    return RecordPtr(new Record(type, std::move(values)));
  }
};

// ---------------------------------------------------------------------------------------------------------------
// RecordType

RecordType::RecordType(std::string name, std::string description, RecordTypePtr base, std::vector<FieldSpec> fields)
    : name_(std::move(name)),
      description_(std::move(description)),
      base_(std::move(base)),
      fields_(std::move(fields)) {}

RecordTypePtr RecordType::define(std::string name, std::vector<FieldSpec> fields, std::string description) {
  return derive(nullptr, std::move(name), std::move(fields), std::move(description));
}

// Starts from a copy of the base's fields. A field with a known name replaces the old one in its
// place, and a new one goes to the end: a base with a, b and new fields b, c gives a, the new b,
// c.
RecordTypePtr RecordType::derive(RecordTypePtr base, std::string name, std::vector<FieldSpec> fields,
                                 std::string description) {
  std::vector<FieldSpec> all = base ? base->fields() : std::vector<FieldSpec>{};
  for (FieldSpec& f : fields) {
    check_spec(name, f);
    auto same = std::find_if(all.begin(), all.end(), [&](const FieldSpec& g) { return g.name == f.name; });
    if (same != all.end()) {
      *same = std::move(f);
    } else {
      all.push_back(std::move(f));
    }
  }
  return RecordTypePtr(new RecordType(std::move(name), std::move(description), std::move(base), std::move(all)));
}

// Searches in order and gives the index that is also valid for a record's values.
std::optional<std::size_t> RecordType::field_index(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == name) return i;
  }
  return std::nullopt;
}

const FieldSpec* RecordType::find_field(std::string_view name) const noexcept {
  auto i = field_index(name);
  return i ? &fields_[*i] : nullptr;
}

// Walks up the bases and compares addresses, so a type counts as its own subtype, and two separate
// types with equal names are unrelated.
bool RecordType::is_subtype_of(const RecordType& other) const noexcept {
  for (const RecordType* t = this; t != nullptr; t = t->base_.get()) {
    if (t == &other) return true;
  }
  return false;
}

std::string RecordType::repr() const { return "<class '" + name_ + "'>"; }

// The cast drops const only so that a Value can hold the type; as_record_type gives it back as
// const.
Value record_type_value(RecordTypePtr type) { return Value(std::const_pointer_cast<RecordType>(std::move(type))); }

RecordTypePtr as_record_type(const Value& v) { return v.as<RecordType>(); }

// ---------------------------------------------------------------------------------------------------------------
// Record

RecordPtr Record::create(RecordTypePtr type, const Kwargs& named) {
  Problems problems;
  // The empty location makes the fields' own names the start of every path.
  RecordPtr record = RecordBuilder::build_fields(
      type, [&](const std::string& name) { return named.find(name); }, "", problems);
  if (!record) throw ValidationError(problems_text(type->name(), problems));
  return record;
}

// A value that is already a record of the type comes back as the same object, so changes to the
// result show in the original.
RecordPtr Record::from_value(RecordTypePtr type, const Value& v) {
  Problems problems;
  RecordPtr record = RecordBuilder::build(type, v, "", problems);
  if (!record) throw ValidationError(problems_text(type->name(), problems));
  return record;
}

Value Record::get(std::string_view name) const {
  auto i = type_->field_index(name);
  if (!i) throw_no_attribute(name);
  return values_[*i];
}

// Goes through the same checks as building. The old value is replaced only after they pass, so a
// refused assignment leaves the record unchanged.
void Record::set(std::string_view name, Value value) {
  auto i = type_->field_index(name);
  if (!i) throw_no_attribute(name);
  const FieldSpec& f = type_->fields()[*i];
  Problems problems;
  std::optional<Value> checked = RecordBuilder::check_field(f, value, f.name, problems);
  if (!checked) throw ValidationError(problems_text(type_->name(), problems));
  values_[*i] = std::move(*checked);
}

// Nested records and containers are rebuilt, so editing the result's dicts and lists leaves the
// record as it was.
Value Record::to_value() const {
  Dict out;
  for (std::size_t i = 0; i < values_.size(); ++i) out.set(type_->fields()[i].name, dump(values_[i]));
  return out;
}

std::string Record::repr() const {
  std::string out = type_->name();
  out += '(';
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) out += ", ";
    out += type_->fields()[i].name;
    out += '=';
    append_repr(out, values_[i]);
  }
  out += ')';
  return out;
}

Value Record::get_attr(std::string_view name) const { return get(name); }

// Compares type names and field names, not type identity, so records of two separately defined
// types can be equal if their names, field order and values agree.
bool Record::equals(const Object& other) const {
  const auto* o = dynamic_cast<const Record*>(&other);
  if (o == nullptr || o->type_->name() != type_->name() || o->values_.size() != values_.size()) return false;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (o->type_->fields()[i].name != type_->fields()[i].name || !(o->values_[i] == values_[i])) return false;
  }
  return true;
}

// Equality depends on values that set can change, so a hash based on them would not stay valid.
std::size_t Record::hash() const { throw TypeError("unhashable type: '" + type_name() + "'"); }

// ---------------------------------------------------------------------------------------------------------------
// JSON Schema

namespace {

// The field spec is passed along because a record, alone or as a list item, needs its type for the
// nested schema. Any gives an empty schema, which allows every value.
Value kind_schema(FieldKind kind, FieldKind item_kind, const FieldSpec& f) {
  switch (kind) {
    case FieldKind::Any:
      return Dict();
    case FieldKind::Bool:
      return Dict{{"type", "boolean"}};
    case FieldKind::Int:
      return Dict{{"type", "integer"}};
    case FieldKind::Float:
      return Dict{{"type", "number"}};
    case FieldKind::Str:
    case FieldKind::Bytes:
    case FieldKind::Enum:
      return Dict{{"type", "string"}};
    case FieldKind::List:
      return Dict{{"type", "array"}, {"items", kind_schema(item_kind, FieldKind::Any, f)}};
    case FieldKind::Dict:
      return Dict{{"type", "object"}};
    case FieldKind::Record:
      return to_json_schema(*f.record_type);
  }
  return Dict();
}

Value field_schema(const FieldSpec& f) {
  Value schema = kind_schema(f.kind, f.item_kind, f);
  // Any is left out because its empty schema already accepts null. For a nullable integer the
  // result is an anyOf of the integer schema and the null schema.
  if (f.nullable && f.kind != FieldKind::Any) schema = Dict{{"anyOf", List{schema, Dict{{"type", "null"}}}}};
  // Set last, so the text stands beside anyOf and not inside it. On a plain record field it
  // replaces the description that came from the record type.
  if (!f.description.empty()) schema.as_dict().set("description", f.description);
  return schema;
}

}  // namespace

// Record fields lead back here through kind_schema, so nested types are written out in full where
// they are used.
Value to_json_schema(const RecordType& type) {
  Dict schema{{"title", type.name()}};
  if (!type.description().empty()) schema.set("description", type.description());
  schema.set("type", "object");
  Dict properties;
  List required;
  for (const FieldSpec& f : type.fields()) {
    properties.set(f.name, field_schema(f));
    if (f.required) required.append(f.name);
  }
  schema.set("properties", properties);
  // The key is left out when no field is required, so an empty list is not written.
  if (!required.empty()) schema.set("required", required);
  return schema;
}

}  // namespace vemo_core
