/*
 * Exercises record types end to end: sample types are built once and kept in function-local
 * statics, records are made from them, and stored values, dumps and error texts are compared with
 * literals. The sample types are constant and each test makes its own records, so the tests do not
 * depend on their order. Error messages are compared whole, which makes wording, indentation and
 * the order of problems part of what is checked. The last tests turn types into JSON Schema, pass
 * a type around as a value, and convert a plain struct to a record and back.
 */
#include "vemo_core/record.hpp"

#include <gtest/gtest.h>

#include "vemo_testing/errors.hpp"

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_core {
namespace {

// The name and value tables below follow the order of these enumerators. Names and values differ
// in case so that a test can tell which one was matched: "slow" is accepted for an Enum field and
// "FAST" is refused.
enum class Mode { FAST, SLOW };
constexpr std::string_view MODE_NAMES[] = {"FAST", "SLOW"};
constexpr std::string_view MODE_VALUES[] = {"fast", "slow"};
// The parameter is unnamed because its type alone picks the overload. The info is a static because
// `FieldSpec` keeps a bare pointer to it, which has to stay valid as long as the types do, and
// because the tests compare that address.
const TextEnumInfo& text_enum_info(Mode) {
  static const TextEnumInfo info{"Mode", MODE_NAMES, MODE_VALUES};
  return info;
}

using vemo_testing::message_of;

// Both fields can be left out, so an empty set of names builds a record: `splitter` becomes a
// fresh [" "] and `beg_index` becomes None, the value of an unset `default_value`.
const RecordTypePtr& split_rule_type() {
  static const RecordTypePtr type = RecordType::define(
      "SplitRule", {
                       {.name = "splitter",
                        .kind = FieldKind::List,
                        .item_kind = FieldKind::Str,
                        .required = false,
                        .default_factory = [] { return Value(List{" "}); }},
                       {.name = "beg_index", .kind = FieldKind::Int, .nullable = true, .required = false},
                   });
  return type;
}

// Only `keywords` has to be given. In `split_rule` the `nullable` flag covers the list as a whole,
// not its items: None may stand for the list, while each item must pass the Record check against
// `split_rule_type()`.
const RecordTypePtr& rule_type() {
  static const RecordTypePtr type = RecordType::define(
      "RouterRule", {
                        {.name = "keywords", .kind = FieldKind::List, .item_kind = FieldKind::Str},
                        {.name = "case_sensitive", .kind = FieldKind::Bool, .required = false, .default_value = true},
                        {.name = "split_rule",
                         .kind = FieldKind::List,
                         .item_kind = FieldKind::Record,
                         .record_type = split_rule_type(),
                         .nullable = true,
                         .required = false},
                    });
  return type;
}

// Fields that map a None given for them to their default, the way a caption record does.
const RecordTypePtr& caption_type() {
  // The inner lambda captures `fallback` by value because the validator lives on in the static
  // type after this call returns. `metadata` has its own lambda below instead: a captured dict
  // would be one container handed to every record that was given None.
  auto none_to = [](Value fallback) { return [fallback](const Value& v) { return v.is_none() ? fallback : v; }; };
  static const RecordTypePtr type = RecordType::define(
      "Caption", {
                     {.name = "one_liner",
                      .kind = FieldKind::Str,
                      .required = false,
                      .default_value = "Not given",
                      .pre_validator = none_to("Not given")},
                     {.name = "number_of_captions",
                      .kind = FieldKind::Int,
                      .required = false,
                      .default_value = 5,
                      .pre_validator = none_to(5)},
                     {.name = "metadata",
                      .kind = FieldKind::Dict,
                      .required = false,
                      .default_factory = [] { return Value(Dict()); },
                      .pre_validator = [](const Value& v) { return v.is_none() ? Value(Dict()) : v; }},
                 });
  return type;
}

// `type` has a default, so a node given as {"id": "a"} is completed to {"id": "a", "type":
// "Node"}; the round trip test relies on this.
const RecordTypePtr& node_type() {
  static const RecordTypePtr type = RecordType::define(
      "Node", {
                  {.name = "id", .kind = FieldKind::Str, .description = "Name or human-readable unique identifier."},
                  {.name = "type", .kind = FieldKind::Str, .required = false, .default_value = "Node"},
              });
  return type;
}

// `nodes` is nullable yet still required: None is accepted, but the name must be given. `Mode{}`
// serves just to select the overload of `text_enum_info`. The default of `mode` is written as a
// member, not as "fast", because defaults are stored without the check that would turn a text into
// one.
const RecordTypePtr& response_type() {
  static const RecordTypePtr type = RecordType::define("GraphResponse", {
                                                                            {.name = "nodes",
                                                                             .kind = FieldKind::List,
                                                                             .item_kind = FieldKind::Record,
                                                                             .record_type = node_type(),
                                                                             .nullable = true},
                                                                            {.name = "mode",
                                                                             .kind = FieldKind::Enum,
                                                                             .enumeration = &text_enum_info(Mode{}),
                                                                             .required = false,
                                                                             .default_value = Mode::FAST},
                                                                        });
  return type;
}

// Built at run time from the base, as a response schema naming the allowed types would be.
RecordTypePtr constrained_response_type() {
  // Unlike `node_type()`, both fields are required here, which is why the schema test expects
  // "required" to list "id" and "type" for the nested node.
  auto node = RecordType::define("SimpleNode",
                                 {
                                     {.name = "id", .kind = FieldKind::Str},
                                     {.name = "type", .kind = FieldKind::Str, .description = "Options: A, B"},
                                 },
                                 "A node.");
  // `nodes` replaces the base's field in first place, `mode` is inherited and `score` is added at
  // the end, giving the order nodes, mode, score. Each call makes a new type, so a test that needs
  // one identity must keep the returned pointer.
  return RecordType::derive(response_type(), "ConstrainedResponse",
                            {
                                {.name = "nodes",
                                 .kind = FieldKind::List,
                                 .item_kind = FieldKind::Record,
                                 .record_type = node,
                                 .nullable = true,
                                 .description = "List of nodes"},
                                {.name = "score", .kind = FieldKind::Float, .required = false},
                            },
                            "Represents a graph.");
}

RecordPtr rule(Kwargs named) { return Record::create(rule_type(), named); }

TEST(Record, DefaultsAreFreshForEachRecord) {
  RecordPtr a = Record::create(split_rule_type(), {});
  RecordPtr b = Record::create(split_rule_type(), {});
  // The list is changed in place through the handle that `get` returns. If the factory's list were
  // shared, `b` would show [" ", "x"] instead of [" "].
  a->get("splitter").as_list().append("x");
  EXPECT_EQ(b->get("splitter"), Value(List{" "}));
  EXPECT_TRUE(b->get("beg_index").is_none());

  // The same check for a dict default: a key set in `c` must not turn up in `d`.
  RecordPtr c = Record::create(caption_type(), {});
  RecordPtr d = Record::create(caption_type(), {});
  c->get("metadata").as_dict().set("k", 1);
  EXPECT_TRUE(d->get("metadata").as_dict().empty());
}

TEST(Record, PreValidatorMapsNoneToTheDefaultAndOnlyNone) {
  // All three names are given, so the defaults do not apply by themselves. None would fail the
  // kind checks of these non-nullable fields, so this passes only because the pre-validators run
  // first and replace it.
  RecordPtr nulls =
      Record::create(caption_type(), {{"one_liner", Value()}, {"number_of_captions", Value()}, {"metadata", Value()}});
  EXPECT_EQ(nulls->to_value(), Record::create(caption_type(), {})->to_value());
  EXPECT_EQ(repr(Value(nulls)), "Caption(one_liner='Not given', number_of_captions=5, metadata={})");

  // An empty text and a negative number are ordinary values and must be kept: the validators test
  // for None, not for emptiness or range.
  RecordPtr kept = Record::create(caption_type(), {{"one_liner", ""}, {"number_of_captions", -3}});
  EXPECT_EQ(kept->get("one_liner"), Value(""));
  EXPECT_EQ(kept->get("number_of_captions"), Value(-3));
}

TEST(Record, UnknownNamesAreIgnored) {
  // The extra name causes no error when building, but it is not stored either: the dump holds just
  // the three declared fields, and reading the name afterwards raises.
  RecordPtr r = rule({{"keywords", List{"a"}}, {"event_emitter", 1}});
  EXPECT_EQ(r->to_value(), Value(Dict{{"keywords", List{"a"}}, {"case_sensitive", true}, {"split_rule", Value()}}));
  EXPECT_EQ(message_of<AttributeError>([&] { r->get("event_emitter"); }),
            "'RouterRule' object has no attribute 'event_emitter'");
}

TEST(Record, KindChecksAcceptTheseInputs) {
  // `kind` and `enumeration` are compared apart from the value, so that a case does not depend on
  // how values of different kinds compare. For example, 3.0 given to an Int field must be stored
  // with kind Int, and `Mode::SLOW` given to a Str field must lose its enumeration, hence the null
  // default here.
  struct Case {
    FieldSpec field;
    Value input;
    Value stored;
    Kind kind;
    const TextEnumInfo* enumeration = nullptr;
  } cases[] = {
      {{.kind = FieldKind::Bool}, 1, true, Kind::Bool},
      {{.kind = FieldKind::Int}, 3.0, 3, Kind::Int},
      {{.kind = FieldKind::Float}, 2, 2.0, Kind::Float},
      {{.kind = FieldKind::Str}, Mode::SLOW, "slow", Kind::Str},
      {{.kind = FieldKind::Enum, .enumeration = &text_enum_info(Mode{})},
       "slow",
       Mode::SLOW,
       Kind::Str,
       &text_enum_info(Mode{})},
      {{.kind = FieldKind::List, .item_kind = FieldKind::Float}, Tuple{1, 2.5}, List{1.0, 2.5}, Kind::List},
      {{.kind = FieldKind::Str, .nullable = true}, Value(), Value(), Kind::None},
      {{.kind = FieldKind::Any}, Value(), Value(), Kind::None},
  };
  for (auto& c : cases) {
    // The table leaves the name out, so it is filled in before the type is built; the loop
    // variable is a non-const reference for that reason.
    c.field.name = "v";
    RecordPtr r = Record::create(RecordType::define("Probe", {c.field}), {{"v", c.input}});
    EXPECT_EQ(r->get("v"), c.stored) << repr(c.input);
    EXPECT_EQ(r->get("v").kind(), c.kind) << repr(c.input);
    EXPECT_EQ(r->get("v").enumeration(), c.enumeration) << repr(c.input);
  }
}

TEST(Record, KindChecksRejectTheseInputs) {
  // A complete record of an unrelated type, used below to show that being a record is not enough
  // for a Record field: its type must be the field's or derive from it.
  RecordPtr other = Record::create(node_type(), {{"id", "n"}});
  // `as_int` needs no check of its own because a post-validator sees a value that has already
  // passed the Int check. With 0 the kind check succeeds, then 0 <= 0 throws, and the text comes
  // back behind "Value error, ".
  auto positive = [](const Value& v) {
    if (v.as_int() <= 0) throw ValueError("must be positive");
  };
  // A problem starts with its location: "v" for the field itself, "v.1" for the second item of a
  // list, "v.beg_index" for a field of a nested record. Note the asymmetry between the kinds: a
  // Bool field takes the int 1, but an Int field refuses true.
  struct Case {
    FieldSpec field;
    Value input;
    const char* problem;  // after "1 validation error for Probe\n"
  } cases[] = {
      {{.kind = FieldKind::Bool}, "true", "v\n  Input should be a valid boolean"},
      {{.kind = FieldKind::Bool}, 2, "v\n  Input should be a valid boolean"},
      {{.kind = FieldKind::Int}, 1.5, "v\n  Input should be a valid integer, got a number with a fractional part"},
      {{.kind = FieldKind::Int}, "3", "v\n  Input should be a valid integer"},
      {{.kind = FieldKind::Int}, true, "v\n  Input should be a valid integer"},
      {{.kind = FieldKind::Float}, "1.0", "v\n  Input should be a valid number"},
      {{.kind = FieldKind::Str}, 5, "v\n  Input should be a valid string"},
      {{.kind = FieldKind::Str}, Value(), "v\n  Input should be a valid string"},
      {{.kind = FieldKind::Bytes}, "x", "v\n  Input should be a valid bytes"},
      {{.kind = FieldKind::List}, "ab", "v\n  Input should be a valid list"},
      {{.kind = FieldKind::List, .item_kind = FieldKind::Str}, List{"a", 1}, "v.1\n  Input should be a valid string"},
      {{.kind = FieldKind::Dict}, List{}, "v\n  Input should be a valid dictionary"},
      {{.kind = FieldKind::Record, .record_type = split_rule_type()},
       5,
       "v\n  Input should be a valid dictionary or instance of SplitRule"},
      {{.kind = FieldKind::Record, .record_type = split_rule_type()},
       other,
       "v\n  Input should be a valid dictionary or instance of SplitRule"},
      {{.kind = FieldKind::Record, .record_type = split_rule_type()},
       Dict{{"beg_index", "x"}},
       "v.beg_index\n  Input should be a valid integer"},
      {{.kind = FieldKind::Enum, .enumeration = &text_enum_info(Mode{})},
       "FAST",
       "v\n  Input should be 'fast' or 'slow'"},
      {{.kind = FieldKind::Int, .post_validator = positive}, 0, "v\n  Value error, must be positive"},
  };
  for (auto& c : cases) {
    c.field.name = "v";
    RecordTypePtr probe = RecordType::define("Probe", {c.field});
    EXPECT_EQ(message_of<ValidationError>([&] {
                Record::create(probe, {{"v", c.input}});
              }),
              std::string("1 validation error for Probe\n") + c.problem)
        << repr(c.input);
  }
}

TEST(Record, OneErrorListsEveryProblem) {
  // The missing `keywords` comes before the bad `case_sensitive` because problems follow the field
  // order of the type, not the order of the given names.
  EXPECT_EQ(message_of<ValidationError>([] {
              rule({{"case_sensitive", "yes"}});
            }),
            "2 validation errors for RouterRule\nkeywords\n  Field required\ncase_sensitive\n"
            "  Input should be a valid boolean");
  // An empty `keywords` list is valid, so both problems lie in `split_rule`. Item 0 is a dict
  // whose `splitter` holds the int 1 at position 0, giving "split_rule.0.splitter.0"; checking
  // then goes on to item 1, where 7 is neither a dict nor a record.
  EXPECT_EQ(message_of<ValidationError>([] {
              rule({{"keywords", List{}}, {"split_rule", List{Dict{{"splitter", List{1}}}, 7}}});
            }),
            "2 validation errors for RouterRule\nsplit_rule.0.splitter.0\n  Input should be a valid string\n"
            "split_rule.1\n  Input should be a valid dictionary or instance of SplitRule");
  // The input as a whole is wrong here, so the message follows the heading directly, without a
  // location line.
  EXPECT_EQ(message_of<ValidationError>([] { Record::from_value(split_rule_type(), 5); }),
            "1 validation error for SplitRule\n  Input should be a valid dictionary or instance of SplitRule");
}

TEST(Record, ContainersAreNewButRecordsInsideAreHeldThemselves) {
  RecordPtr split = Record::create(split_rule_type(), {});
  List keywords{"A"};
  List splits{split};
  RecordPtr r = rule({{"keywords", keywords}, {"split_rule", splits}});
  // `same_object` tests identity, not equality: the record must own its lists, so that later
  // changes to the caller's `keywords` or `splits` do not reach it.
  EXPECT_FALSE(same_object(r->get("keywords"), keywords));
  EXPECT_FALSE(same_object(r->get("split_rule"), splits));
  EXPECT_TRUE(same_object(r->get("split_rule").as_list()[0], split));
  // Both sides are shared pointers, so this compares addresses: a record that already has the
  // right type is handed back, not rebuilt.
  EXPECT_EQ(Record::from_value(split_rule_type(), split), split);
}

TEST(Record, SetChecksTheValueAndGetAttrReadsFields) {
  RecordPtr r = rule({{"keywords", List{"a"}}});
  // Setting converts just as building does, so the int 0 is stored as false.
  r->set("case_sensitive", 0);
  EXPECT_EQ(r->get("case_sensitive"), Value(false));
  // The check comes before the store: after this refused value the field still holds ["a"], as the
  // next check shows.
  EXPECT_EQ(message_of<ValidationError>([&] { r->set("keywords", "abc"); }),
            "1 validation error for RouterRule\nkeywords\n  Input should be a valid list");
  EXPECT_EQ(r->get("keywords"), Value(List{"a"}));
  // An unknown name is an error here, whereas `create` skips one.
  EXPECT_EQ(message_of<AttributeError>([&] { r->set("nope", 1); }), "'RouterRule' object has no attribute 'nope'");
  EXPECT_EQ(Value(r).attr("keywords"), Value(List{"a"}));
  EXPECT_EQ(repr(Value(r)), "RouterRule(keywords=['a'], case_sensitive=False, split_rule=None)");
  EXPECT_EQ(type_name(Value(r)), "RouterRule");
}

TEST(Record, DeriveKeepsTheBaseOrderAndReplacesRedefinedFields) {
  RecordTypePtr derived = constrained_response_type();
  std::vector<std::string> names;
  for (const FieldSpec& f : derived->fields()) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"nodes", "mode", "score"}));
  EXPECT_EQ(derived->fields()[0].description, "List of nodes");
  EXPECT_EQ(derived->fields()[0].record_type->name(), "SimpleNode");

  // `nodes` must be named even to be None. `score` is left out and takes None although it is not
  // nullable, because defaults are not checked.
  RecordPtr record = Record::create(derived, {{"nodes", Value()}});
  EXPECT_TRUE(record->is_a(*derived));
  EXPECT_TRUE(record->is_a(*response_type()));
  // The relation runs one way: a record of the base type is not one of the derived type.
  EXPECT_FALSE(Record::create(response_type(), {{"nodes", Value()}})->is_a(*derived));
  EXPECT_FALSE(constrained_response_type()->is_subtype_of(*derived));  // built again: another type

  // A record of the derived type stands where the base is asked for.
  RecordTypePtr holder =
      RecordType::define("Holder", {{.name = "reply", .kind = FieldKind::Record, .record_type = response_type()}});
  EXPECT_TRUE(same_object(Record::create(holder, {{"reply", record}})->get("reply"), record));
}

TEST(Record, EqualityIsByTypeNameAndFieldValues) {
  auto node = [](const char* id, const char* type) {
    return Record::create(node_type(), {{"id", id}, {"type", type}});
  };
  // Same fields under another type name, so that the comparison below can fail on the name alone
  // while all field values are equal.
  RecordTypePtr look_alike = RecordType::define("Other", node_type()->fields());
  EXPECT_EQ(Value(node("a", "Person")), Value(node("a", "Person")));
  EXPECT_NE(Value(node("a", "Person")), Value(node("a", "Company")));
  EXPECT_NE(Value(node("a", "Person")), Value(Record::create(look_alike, {{"id", "a"}, {"type", "Person"}})));
  // A record and its own dump hold the same data but are not equal, since one is a record and the
  // other a dict.
  EXPECT_NE(Value(node("a", "Person")), node("a", "Person")->to_value());
  EXPECT_EQ(message_of<TypeError>([&] { Value(node("a", "P")).hash(); }), "unhashable type: 'Node'");
}

TEST(Record, ToValueRoundTripsThroughFromValue) {
  // One node is given as a dict and the other as a finished record, so both ways of filling a list
  // of records go through the same dump.
  RecordPtr response = Record::create(
      response_type(), {{"nodes", List{Dict{{"id", "a"}}, Record::create(node_type(), {{"id", "b"}, {"type", "T"}})}},
                        {"mode", "slow"}});
  Value dumped = response->to_value();
  EXPECT_EQ(dumped, Value(Dict{{"nodes", List{Dict{{"id", "a"}, {"type", "Node"}}, Dict{{"id", "b"}, {"type", "T"}}}},
                               {"mode", "slow"}}));
  // The dump must not share its list with the record; otherwise editing the dump would change the
  // record.
  EXPECT_FALSE(same_object(dumped.as_dict().at("nodes"), response->get("nodes")));
  RecordPtr again = Record::from_value(response_type(), dumped);
  EXPECT_EQ(Value(again), Value(response));
  // Checks that rebuilding from the dump leaves a real member in `mode`, which equality with the
  // first record may not reveal by itself.
  EXPECT_TRUE(again->get("mode").is_enum<Mode>());
}

TEST(Record, JsonSchemaOfANestedDerivedType) {
  // The nested type is expected in full at the place where it is used. "description" appears for
  // `type` but not for `id`, which has none.
  Value node = Dict{{"title", "SimpleNode"},
                    {"description", "A node."},
                    {"type", "object"},
                    {"properties", Dict{{"id", Dict{{"type", "string"}}},
                                        {"type", Dict{{"type", "string"}, {"description", "Options: A, B"}}}}},
                    {"required", List{"id", "type"}}};
  // `nodes` is nullable, so its array schema is wrapped in "anyOf" and the description sits beside
  // the wrapper, not inside it. It is also the one required field: `mode` and `score` can be left
  // out. `mode` shows as a plain string, without its allowed values.
  Value expected =
      Dict{{"title", "ConstrainedResponse"},
           {"description", "Represents a graph."},
           {"type", "object"},
           {"properties",
            Dict{{"nodes", Dict{{"anyOf", List{Dict{{"type", "array"}, {"items", node}}, Dict{{"type", "null"}}}},
                                {"description", "List of nodes"}}},
                 {"mode", Dict{{"type", "string"}}},
                 {"score", Dict{{"type", "number"}}}}},
           {"required", List{"nodes"}}};
  // Compared as text, so that key order counts too.
  EXPECT_EQ(repr(to_json_schema(*constrained_response_type())), repr(expected));
}

TEST(Record, ARecordTypeTravelsAsAValue) {
  Value v = record_type_value(rule_type());
  EXPECT_EQ(repr(v), "<class 'RouterRule'>");
  EXPECT_EQ(type_name(v), "type");
  // Pointer comparison: the very same type must come back, not a copy with equal fields.
  EXPECT_EQ(as_record_type(v), rule_type());
  EXPECT_EQ(as_record_type(Value(1)), nullptr);
  // A record is an object too, but not a type, so it must give null just as the number does.
  EXPECT_EQ(as_record_type(Value(rule({{"keywords", List{}}}))), nullptr);
}

TEST(Record, InconsistentFieldsAreRefusedWhenTheTypeIsBuilt) {
  // Each entry breaks one rule: a Record field without its type, a list of Enum items without the
  // enumeration, a default on a required field, and a list default that every record would share.
  // `required` is true unless set, which is what makes the third one inconsistent.
  FieldSpec cases[] = {
      {.name = "r", .kind = FieldKind::Record},
      {.name = "e", .kind = FieldKind::List, .item_kind = FieldKind::Enum},
      {.name = "d", .kind = FieldKind::Int, .default_value = 1},  // still required
      {.name = "l", .kind = FieldKind::List, .required = false, .default_value = List{}},
  };
  for (const FieldSpec& f : cases) EXPECT_THROW(RecordType::define("Bad", {f}), ValueError) << f.name;
  // The message names both the field and the type being built; for the other cases just the
  // exception type is checked.
  EXPECT_EQ(message_of<ValueError>([&] { RecordType::define("Bad", {cases[0]}); }),
            "field 'r' of Bad needs a record type");
}

// The static-record pattern: a plain struct with typed members that checks its input through its record type.
struct Point {
  std::string label;
  double x = 0.0;

  static const RecordTypePtr& record_type() {
    // Being static matters beyond cost: a type built again counts as another type, so with a new
    // one on each call `record_from` would refuse a record that `to_record` had made.
    static const RecordTypePtr type = RecordType::define(
        "Point", {
                     {.name = "label", .kind = FieldKind::Str},
                     {.name = "x", .kind = FieldKind::Float, .required = false, .default_value = 0.0},
                 });
    return type;
  }
  // The braces fill the members in declaration order, label then x. `as_float` can be used
  // directly because the Float check has already turned an int such as 2 into 2.0.
  static Point from_record(const Record& r) { return {r.get("label").as_str(), r.get("x").as_float()}; }
  // Goes through `create`, so the members are checked against the type again on the way out.
  RecordPtr to_record() const { return Record::create(record_type(), {{"label", label}, {"x", x}}); }
};

TEST(Record, StaticRecordStructConvertsBothWays) {
  // The int 2 is accepted for the Float field and arrives in the struct as 2.0; below, a missing
  // `x` takes the type's default of 0.0.
  Point p = record_from<Point>(Dict{{"label", "a"}, {"x", 2}});
  EXPECT_EQ(p.label, "a");
  EXPECT_EQ(p.x, 2.0);
  EXPECT_EQ(record_from<Point>(Dict{{"label", "b"}}).x, 0.0);
  EXPECT_EQ(message_of<ValidationError>([] {
              record_from<Point>(Dict{{"x", 1}});
            }),
            "1 validation error for Point\nlabel\n  Field required");
  EXPECT_EQ((Point{"c", 1.5}.to_record())->to_value(), Value(Dict{{"label", "c"}, {"x", 1.5}}));
  // Here the input is a finished record instead of a dict, so `from_value` returns it as it is and
  // `from_record` reads from that same record.
  EXPECT_EQ(record_from<Point>(Point{"d", 3}.to_record()).label, "d");
}

}  // namespace
}  // namespace vemo_core
