// Typed records: values with named, ordered, kind-checked fields, for the library's configuration records, graph
// records, transcripts, captions and the response schemas handed to language models.
//
// A `RecordType` lists its fields (`FieldSpec`); a `Record` is built from named values or from a dict through
// that list, and building either gives a complete record or raises one `ValidationError` naming every problem:
//
//   2 validation errors for RouterRule
//   keywords
//     Field required
//   case_sensitive
//     Input should be a valid boolean
//
// Each problem is a location (the field name, then list positions and nested field names joined by ".", as in
// "rules.0.keywords") and a message on the next line, indented by two blanks. A problem of the input as a whole
// (`from_value` given a number) has no location line.
//
// Building, field by field: a field that is not given takes its default without any check (a required field that
// is not given is the problem "Field required"); a given value goes through the field's pre-validator, then the
// kind check below (None passes only a nullable or Any field), then the post-validator. Names that are no field
// are ignored. The kind checks are strict: nothing is turned into a text, and only these conversions happen:
//
//   Bool    a bool, or the int 0 or 1
//   Int     an int, or a float with a whole value (kept as an int)
//   Float   a float, or an int (kept as a float)
//   Str     a text; an enumeration member is kept as its plain text
//   Bytes   bytes
//   List    a list or a tuple, kept as a new list whose items are checked against `item_kind`
//   Dict    a dict, kept as a new dict with the same entries
//   Record  a record of the field's type (or of a type derived from it), held itself and not copied; or a dict,
//           from which a record of the field's type is built
//   Enum    a member of the field's enumeration, or a text equal to one of its members' texts (kept as the member)
//   Any     anything, None included, held as given
//
// A field that takes one of several kinds (a dict or a record, a Chunk or None) is an Any field whose
// post-validator refuses the rest.
//
// Records compare by value: the same type name and equal field values, in order. They can change after they are
// built, so they have no hash and cannot be keys.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"

namespace vemo_core {

enum class FieldKind { Any, Bool, Int, Float, Str, Bytes, List, Dict, Record, Enum };

class RecordType;
using RecordTypePtr = std::shared_ptr<const RecordType>;

// One field. Written with designated initialisers, in member order:
//   {.name = "keywords", .kind = FieldKind::List, .item_kind = FieldKind::Str}
//   {.name = "case_sensitive", .kind = FieldKind::Bool, .required = false, .default_value = true}
struct FieldSpec {
  std::string name{};
  FieldKind kind = FieldKind::Any;
  // For a List: the kind each item must have (items are never None unless this is Any).
  FieldKind item_kind = FieldKind::Any;
  // For a Record field, or a List of Record items.
  RecordTypePtr record_type{};
  // For an Enum field, or a List of Enum items.
  const TextEnumInfo* enumeration = nullptr;
  // Whether None is accepted in place of a value of the kind.
  bool nullable = false;
  // A required field has no default; a field that is not required takes `default_factory()` when one is given,
  // else `default_value`. A list, set or dict default must come from the factory, so that no two records share
  // one container.
  bool required = true;
  Value default_value{};
  std::function<Value()> default_factory{};
  std::string description{};
  // Runs on a given value before the kind check; its result is what is checked and stored. A `ValueError` it
  // raises becomes the field's problem "Value error, <message>".
  std::function<Value(const Value&)> pre_validator{};
  // Runs on the checked value; a `ValueError` it raises becomes the field's problem "Value error, <message>".
  std::function<void(const Value&)> post_validator{};
};

// A record type. Types are built once and never change, so they are shared freely (between threads too).
// A type is itself an Object, so that it can travel as a Value: its type name is "type", its display form
// "<class 'Name'>".
class RecordType : public Object {
 public:
  // A `ValueError` when a field is inconsistent: a Record or Enum kind without its type, a required field with a
  // default, a container default not made by a factory.
  static RecordTypePtr define(std::string name, std::vector<FieldSpec> fields, std::string description = {});
  // The base's fields first, then `fields`; a field named like one of the base's replaces it in its place.
  // The description is not inherited.
  static RecordTypePtr derive(RecordTypePtr base, std::string name, std::vector<FieldSpec> fields,
                              std::string description = {});

  const std::string& name() const noexcept { return name_; }
  const std::string& description() const noexcept { return description_; }
  const RecordTypePtr& base() const noexcept { return base_; }
  const std::vector<FieldSpec>& fields() const noexcept { return fields_; }
  std::optional<std::size_t> field_index(std::string_view name) const noexcept;
  const FieldSpec* find_field(std::string_view name) const noexcept;
  // Whether this type is `other` or derives from it, along the base chain.
  bool is_subtype_of(const RecordType& other) const noexcept;

  std::string type_name() const override { return "type"; }
  std::string repr() const override;

 private:
  RecordType(std::string name, std::string description, RecordTypePtr base, std::vector<FieldSpec> fields);

  std::string name_;
  std::string description_;
  RecordTypePtr base_;
  std::vector<FieldSpec> fields_;
};

// A record type as a Value, and back (null when `v` holds no record type).
Value record_type_value(RecordTypePtr type);
RecordTypePtr as_record_type(const Value& v);

class Record;
using RecordPtr = std::shared_ptr<Record>;

class Record : public Object {
 public:
  // A `ValidationError` listing every problem; no record is made then.
  static RecordPtr create(RecordTypePtr type, const Kwargs& named);
  // `v` a dict of field values, or a record of `type` or of a type derived from it, which is returned itself.
  static RecordPtr from_value(RecordTypePtr type, const Value& v);

  const RecordTypePtr& type() const noexcept { return type_; }
  bool is_a(const RecordType& type) const noexcept { return type_->is_subtype_of(type); }

  // Field access by name; an `AttributeError` "'Name' object has no attribute 'x'" for a name that is no field.
  // A handle, like every Value: a list or dict read from a field is the record's own and can be changed in place.
  Value get(std::string_view name) const;
  // Checks `value` as building does (a `ValidationError` for this one field) and stores it.
  void set(std::string_view name, Value value);
  // The field values in field order.
  const std::vector<Value>& values() const noexcept { return values_; }

  // A dict of the fields in order; records inside (also within lists, tuples and dicts) become dicts too, in new
  // containers.
  Value to_value() const;

  std::string type_name() const override { return type_->name(); }
  // Name(field=<quoted form>, ...)
  std::string repr() const override;
  std::string str() const override { return repr(); }
  Value get_attr(std::string_view name) const override;
  bool equals(const Object& other) const override;
  // A `TypeError` "unhashable type: 'Name'".
  std::size_t hash() const override;

 private:
  // Records are made only through the checks (record.cpp), so a record never holds a value its type refuses.
  Record(RecordTypePtr type, std::vector<Value> values) : type_(std::move(type)), values_(std::move(values)) {}
  friend struct RecordBuilder;

  RecordTypePtr type_;
  std::vector<Value> values_;
};

// JSON Schema of a record type, as a dict, for the response schemas handed to language models: {"title",
// "description" (when there is one), "type": "object", "properties", "required" (when any field is)}. A property
// holds its "type" ("string" for texts, bytes and enumerations; "integer", "number", "boolean", "object"; "array"
// with "items"; nothing for Any), then its "description" when there is one. Nested record types are written
// inline, which every provider reads. A nullable field is {"anyOf": [<schema>, {"type": "null"}]}, and
// "required" lists every field without a default, nullable or not, so that a model must state the null.
// Enumeration fields carry no "enum" list and no field carries a "default": some providers reject both.
Value to_json_schema(const RecordType& type);

// ---------------------------------------------------------------------------------------------------------------
// Static records: a C++ struct standing for a record type, with typed members, names its type through
// `static const RecordTypePtr& record_type()` (a function-local static) and converts from a checked record with
// `static T from_record(const Record&)`; it usually also offers `RecordPtr to_record() const`.

template <class T>
concept StaticRecord = requires(const Record& record) {
  { T::record_type() } -> std::convertible_to<RecordTypePtr>;
  { T::from_record(record) } -> std::convertible_to<T>;
};

// The struct for `v` (a dict or a record), checked against T's record type (`ValidationError`).
template <StaticRecord T>
T record_from(const Value& v) {
  return T::from_record(*Record::from_value(T::record_type(), v));
}

}  // namespace vemo_core
