/*
 * Checks the rule-based router from the bottom up: records and their conversion, the static
 * building blocks, then whole routers and the shared mapping. Small builders make the rule
 * records, and most cases sit in tables whose loop calls one building block per row. The
 * whole-router tests keep their own handles to rules and mappings, because the router works on
 * those same objects and its constructor rewrites keywords in them. Several of these tests are
 * sequences in which a later expectation depends on what an earlier construction or change left
 * behind.
 */
#include "vemo_ruva/router/rule_based_router.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_ruva::router {
namespace {

using vemo_core::Bytes;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Set;
using vemo_core::Value;
using vemo_core::ValueError;
using vemo_testing::message_of;
using Texts = std::vector<std::string>;

// The two ends of the index range, for windows where adding 1 to `end_index` or the part count to
// a negative position could overflow if done carelessly.
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

// Builds a new shared rule. `options` carries the flags and split rules; its keywords are
// overwritten by the first argument, so callers write `.keywords = {}` only because that field has
// no default initialiser. A test that keeps the returned pointer sees later changes to the record,
// such as the lower-casing done by the router's constructor.
RouterRulePtr rule(Texts keywords, RouterRule options = {.keywords = {}}) {
  options.keywords = std::move(keywords);
  return std::make_shared<RouterRule>(std::move(options));
}

// Null rules are passed through unchecked, which the tests of early stopping and of null records
// rely on.
RouterRulesetPtr ruleset(std::vector<RouterRulePtr> rules, bool match_all = true) {
  return std::make_shared<RouterRuleset>(RouterRuleset{.rules = std::move(rules), .match_all = match_all});
}

// Called without arguments it cuts at single spaces and keeps every part. `split({})` is
// different: it has an empty delimiter list, so the step is skipped, while `split({""})` has one
// empty delimiter and cuts between code points.
RouterSplitRulePtr split(Texts splitter = {" "}, std::optional<std::int64_t> beg = std::nullopt,
                         std::optional<std::int64_t> end = std::nullopt) {
  return std::make_shared<RouterSplitRule>(
      RouterSplitRule{.splitter = std::move(splitter), .beg_index = beg, .end_index = end});
}

// Calls `_select_route` directly, so the result is the raw choice, before the check against the
// valid routes that `route` applies. An exception thrown in the coroutine body comes out of this
// helper.
std::string select(RuleBasedRouter& router, RouteSource source, std::optional<RouteSet> filter = std::nullopt) {
  return vemo_testing::run(router._select_route(std::move(source), std::move(filter))).as_str();
}

// ---------------------------------------------------------------------------------------------------------------
// Records

TEST(RouterRecords, DefaultsAndValidation) {
  const RouterSplitRule a;
  RouterSplitRule b;
  EXPECT_EQ(a.splitter, Texts{" "});
  EXPECT_EQ(a.beg_index, std::nullopt);
  EXPECT_EQ(a.end_index, std::nullopt);
  // Changing one record's delimiter list must leave the other's default alone: the list is a value
  // held by the record, not a shared default object.
  b.splitter.push_back(",");
  EXPECT_EQ(a.splitter, Texts{" "});

  // Built from dynamic data, the record layer checks the fields and leaves the texts as written.
  const auto built =
      vemo_core::record_from<RouterRuleset>(Dict{{"rules", List{Dict{{"keywords", List{" Hello ", "e-mail"}},
                                                                     {"case_sensitive", false},
                                                                     {"split_rule", List{Dict{{"beg_index", -1}}}}}}},
                                                 {"match_all", false}});
  // ASSERT rather than EXPECT, because the lines below index `rules[0]` and must not run on an
  // empty vector.
  ASSERT_EQ(built.rules.size(), 1u);
  EXPECT_FALSE(built.match_all);
  const RouterRule& r = *built.rules[0];
  // The blanks and the capital survive although the rule is case-insensitive: conversion does not
  // lower-case, only the router's keyword preparation does.
  EXPECT_EQ(r.keywords, (Texts{" Hello ", "e-mail"}));
  EXPECT_TRUE(r.allow_substring);
  EXPECT_FALSE(r.case_sensitive);
  EXPECT_TRUE(r.alphanumeric_only);
  ASSERT_EQ(r.split_rule.size(), 1u);
  // The nested dict gives only `beg_index`, so the splitter comes from the default factory and
  // `end_index` stays null.
  EXPECT_EQ(*r.split_rule[0], (RouterSplitRule{.splitter = {" "}, .beg_index = -1}));

  // Missing required fields are reported under the field's name, a bad list item under the name
  // plus its index, as in `keywords.0`.
  struct Case {
    vemo_core::RecordTypePtr type;
    Value input;
    const char* message;
  } cases[] = {
      {RouterRule::record_type(), Dict{}, "1 validation error for RouterRule\nkeywords\n  Field required"},
      {RouterRuleset::record_type(), Dict{{"match_all", true}},
       "1 validation error for RouterRuleset\nrules\n  Field required"},
      {RouterRule::record_type(), Dict{{"keywords", List{1}}},
       "1 validation error for RouterRule\nkeywords.0\n  Input should be a valid string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of<vemo_core::ValidationError>([&] { vemo_core::Record::from_value(c.type, c.input); }),
              c.message);
  }
  // A null split rule list is no split rule at all.
  const auto unsplit = vemo_core::record_from<RouterRule>(Dict{{"keywords", List{"b"}}, {"split_rule", Value()}});
  EXPECT_TRUE(unsplit.split_rule.empty());
  // With no split rule the whole source is the one piece: " a b " is trimmed to "a b", which
  // contains "b".
  EXPECT_TRUE(RuleBasedRouter::_match_rule(" a b ", unsplit));
  // Empty lists are accepted.
  EXPECT_TRUE(vemo_core::record_from<RouterRuleset>(Dict{{"rules", List{}}}).rules.empty());
  EXPECT_TRUE(vemo_core::record_from<RouterRule>(Dict{{"keywords", List{}}}).keywords.empty());
}

// The flags are set to the opposite of their defaults, so a field lost on the way out or back
// would return as its default and fail the comparison.
TEST(RouterRecords, RoundTripThroughRecords) {
  const RouterRuleset original{
      .rules = {rule({"a", "B"}, {.keywords = {}, .allow_substring = false, .split_rule = {split({","}, 1, -2)}})},
      .match_all = false};
  const RouterRuleset back = RouterRuleset::from_record(*original.to_record());
  ASSERT_EQ(back.rules.size(), 1u);
  EXPECT_FALSE(back.match_all);
  EXPECT_EQ(back.rules[0]->keywords, (Texts{"a", "B"}));
  EXPECT_FALSE(back.rules[0]->allow_substring);
  ASSERT_EQ(back.rules[0]->split_rule.size(), 1u);
  // Compared by value through the pointers: `from_record` makes new split-rule records, so the
  // pointers themselves differ.
  EXPECT_EQ(*back.rules[0]->split_rule[0], *original.rules[0]->split_rule[0]);
  EXPECT_EQ(vemo_core::repr(original.rules[0]->to_record()->get("split_rule")),
            "[RouterSplitRule(splitter=[','], beg_index=1, end_index=-2)]");
  // An empty split-rule vector is written as null, not as an empty list; reading either gives an
  // empty vector again.
  EXPECT_TRUE(rule({"a"})->to_record()->get("split_rule").is_none());
}

// ---------------------------------------------------------------------------------------------------------------
// The pieces of the selection

TEST(RuleBasedRouterPieces, SplitRules) {
  // Windows are worked out on the non-empty parts. For "a b c d", n is 4: an `end_index` of -2
  // gives stop -1, which is position 3, so a, b and c stay; -1 gives stop 0 and nothing stays; 0
  // counts as unset, so the stop is 4. With -10 and -3 the start is clamped to 0 and the stop -2
  // becomes 2, leaving a and b.
  struct Case {
    const char* name;
    std::vector<RouterSplitRulePtr> rules;
    std::string source;
    Texts pieces;
  } cases[] = {
      {"no rules: the source untouched", {}, " a b ", {" a b "}},
      {"an empty splitter list is skipped", {split({})}, " a b ", {" a b "}},
      {"parts trimmed, empty ones dropped", {split({","})}, "a, b,,c", {"a", "b", "c"}},
      {"window null, null", {split()}, "a b c d", {"a", "b", "c", "d"}},
      {"window 1, 2", {split({" "}, 1, 2)}, "a b c d", {"b", "c"}},
      {"window null, -2", {split({" "}, std::nullopt, -2)}, "a b c d", {"a", "b", "c"}},
      {"window null, -1", {split({" "}, std::nullopt, -1)}, "a b c d", {}},
      {"window -2, null", {split({" "}, -2)}, "a b c d", {"c", "d"}},
      {"window 0, 0", {split({" "}, 0, 0)}, "a b c d", {"a", "b", "c", "d"}},
      {"window 2, 1", {split({" "}, 2, 1)}, "a b c d", {}},
      {"window 10, null", {split({" "}, 10)}, "a b c d", {}},
      {"window null, 10", {split({" "}, std::nullopt, 10)}, "a b c d", {"a", "b", "c", "d"}},
      {"window -10, -3", {split({" "}, -10, -3)}, "a b c d", {"a", "b"}},
      {"window at the int64 limits", {split({" "}, MIN, MAX)}, "a b c d", {"a", "b", "c", "d"}},
      {"start at the top limit", {split({" "}, MAX)}, "a b c d", {}},
      {"stop at the bottom limit", {split({" "}, std::nullopt, MIN)}, "a b c d", {}},
      {"window per piece", {split({","}), split({" "}, 1)}, "a b c, d e", {"b", "c", "e"}},
      {"comma step first", {split({","}, 1), split()}, "x y, p q, r s", {"p", "q", "r", "s"}},
      {"comma step last", {split(), split({","}, 1)}, "x y, p q, r s", {}},
      {"first-listed delimiter wins", {split({"-", "->"})}, "a->b", {"a", ">b"}},
      {"longer delimiter listed first", {split({"->", "-"})}, "a->b", {"a", "b"}},
      {"delimiters are literal", {split({".", "*"})}, "a.b*c", {"a", "b", "c"}},
      {"empty delimiter: code points", {split({""})}, "h\xc3\xa9 y", {"h", "\xc3\xa9", "y"}},
      {"empty delimiter after another", {split({",", ""})}, "ab,,c", {"a", "b", "c"}},
      {"empty delimiter before another", {split({"", ","})}, "a,b", {"a", "b"}},
      {"empty delimiter keeps others' runs", {split({"", "xy"})}, "axyb", {"a", "b"}},
      {"every part a delimiter", {split({"", "ab", "b"})}, "abb", {}},
      {"empty delimiter after a match", {split({"b", ""})}, "abba", {"a", "a"}},
      {"empty delimiter and invalid bytes", {split({""})}, "a\xff\xc3", {"a", "\xff", "\xc3"}},
      {"unicode white space trimmed",
       {split({","})},
       "\xe3\x80\x80"
       "a\xe2\x80\x83,b",
       {"a", "b"}},
  };
  // The order of steps matters. For "x y, p q, r s", cutting at commas first lets the window drop
  // "x y". Cutting at spaces first leaves pieces such as "y,", which yield a single part each at
  // the comma step, so a window starting at 1 drops them all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty-delimiter rows also guard against an endless scan. In "abba" with "b" listed
    // before the empty text, the empty match at 0 is not repeated there, the scan moves on, and
    // both b's are consumed whole, leaving the two a's.
    EXPECT_EQ(RuleBasedRouter::_apply_split_rules(c.source, c.rules), c.pieces);
  }
}

TEST(RuleBasedRouterPieces, ProcessInput) {
  // One rule per combination of the two flags. Keywords are left empty because processing a piece
  // reads only the flags.
  const RouterRule plain{.keywords = {}, .alphanumeric_only = false};
  const RouterRule filtered{.keywords = {}};
  const RouterRule lowered{.keywords = {}, .case_sensitive = false, .alphanumeric_only = false};
  const RouterRule both{.keywords = {}, .case_sensitive = false};
  // Literals are broken after some `\x` escapes because an escape takes in every hex digit that
  // follows: a "b" written straight after `\xff` would become part of it. Rows hold references to
  // the four rules above, which outlive the table.
  struct Case {
    const char* name;
    const RouterRule& rule;
    std::string input;
    std::string output;
  } cases[] = {
      {"untouched", plain, "Hello, World!_", "Hello, World!_"},
      {"punctuation removed", filtered, "Hello, World!", "Hello World"},
      {"underscore removed", filtered, "snake_case", "snakecase"},
      {"nothing put in place", filtered, "e-mail", "email"},
      {"fraction one half counts", filtered, "\xc2\xbd price!", "\xc2\xbd price"},
      {"digits of other scripts count", filtered, "\xd9\xa3.", "\xd9\xa3"},
      {"combining marks removed", filtered, "e\xcc\x81t\xc3\xa9", "et\xc3\xa9"},
      {"unicode white space kept", filtered,
       "a\xe3\x80\x80"
       "b",
       "a\xe3\x80\x80"
       "b"},
      {"invalid bytes removed", filtered,
       "a\xff"
       "b",
       "ab"},
      {"ascii lower-cased", lowered, "HeLLo", "hello"},
      {"final sigma", lowered, "\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},
      {"sigma inside a word", lowered, "\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},
      {"one character becomes two", lowered, "\xc4\xb0", "i\xcc\x87"},
      {"invalid bytes copied", lowered,
       "A\xff"
       "B",
       "a\xff"
       "b"},
      {"filtered, then lowered", both, "\xce\x9f\xce\xa3!", "\xce\xbf\xcf\x82"},
      {"filter first: sigma before a removed mark", both, "\xce\x9f\xce\xa3_\xce\x91", "\xce\xbf\xcf\x83\xce\xb1"},
  };
  // The last row pins the order of the two steps. Removing the underscore first puts the sigma
  // inside a word, so it becomes the ordinary small sigma; lower-casing first would have seen it
  // at the end of a word and chosen the final form. The U+0130 row shows that lower-casing can
  // lengthen the text, from two bytes to three.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RuleBasedRouter::_process_input(c.input, c.rule), c.output);
  }
}

// Trimming comes before filtering and is not repeated. "hello !" loses its "!" and becomes "hello
// " with a trailing space, which is not equal to "hello". "!!!" is not blank, so it remains a
// piece, is filtered to an empty text and equals the empty keyword; " \t " is blank before
// filtering, so there is no piece for even an empty keyword to match.
TEST(RuleBasedRouterPieces, MatchRule) {
  struct Case {
    const char* name;
    RouterRulePtr rule;
    std::string source;
    bool matches;
  } cases[] = {
      {"substring without word boundaries", rule({"cat"}), "concatenate", true},
      {"case-sensitive by default", rule({"Hello"}), "hello world", false},
      {"keywords are not filtered", rule({"e-mail"}), "e-mail", false},
      {"an underscore keyword never matches", rule({"a_b"}), "a_b", false},
      {"without the filter it does", rule({"a_b"}, {.keywords = {}, .alphanumeric_only = false}), "a_b", true},
      {"processed pieces are not trimmed again", rule({"hello"}, {.keywords = {}, .allow_substring = false}), "hello !",
       false},
      {"equality after trimming", rule({"hello"}, {.keywords = {}, .allow_substring = false}), "  hello\n", true},
      {"no keywords", rule({}), "anything", false},
      {"empty keyword, substring", rule({""}), "x", true},
      {"empty keyword, equality", rule({""}, {.keywords = {}, .allow_substring = false}), "!!!", true},
      {"blank source leaves no pieces", rule({""}), " \t ", false},
      {"keyword in a kept piece", rule({"b"}, {.keywords = {}, .split_rule = {split({","}, 1)}}), "b, a", false},
      {"equality per piece", rule({"two"}, {.keywords = {}, .allow_substring = false, .split_rule = {split()}}),
       "one two three", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RuleBasedRouter::_match_rule(c.source, *c.rule), c.matches);
  }
}

TEST(RuleBasedRouterPieces, MatchRuleset) {
  const auto yes = rule({"a"});
  const auto no = rule({"z"});
  struct Case {
    // An empty list gives false under both modes; `match_all` over no rules is deliberately not
    // treated as true.
    std::vector<RouterRulePtr> rules;
    bool match_all;
    bool matches;
  } cases[] = {
      {{}, true, false},        {{}, false, false},       {{yes, yes}, true, true},
      {{yes, no}, true, false}, {{no, no}, false, false}, {{no, yes}, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuleBasedRouter::_match_ruleset("a", *ruleset(c.rules, c.match_all)), c.matches);
  }
  // Trying stops at the first rule that decides: a null rule after it is never read.
  EXPECT_FALSE(RuleBasedRouter::_match_ruleset("a", *ruleset({no, nullptr}, true)));
  EXPECT_TRUE(RuleBasedRouter::_match_ruleset("a", *ruleset({yes, nullptr}, false)));
  // Under `match_all` a matching first rule decides nothing yet, so the null second rule is read
  // and raises.
  EXPECT_THROW(RuleBasedRouter::_match_ruleset("a", *ruleset({yes, nullptr}, true)), vemo_core::AttributeError);
}

// ---------------------------------------------------------------------------------------------------------------
// The router

TEST(RuleBasedRouter, ConstructionChecksRoutesThenLowersKeywordsThenChecksTheDefault) {
  // Kept in a variable so that the test can see when the constructor rewrites this very record;
  // the three constructions below share it and must stay in this order.
  const auto insensitive = rule({"Hello", "WORLD"}, {.keywords = {}, .case_sensitive = false});
  const auto sensitive = rule({"Hello"});
  const RulesetMap map{{"greeting", ruleset({insensitive})}, {"formal", ruleset({sensitive})}};

  EXPECT_EQ(
      message_of<ValueError>([&] {
        // Both the route "x" and the default "nowhere" are invalid here; the message names only
        // the route, which shows that the mapping is checked first.
        RuleBasedRouter(RulesetMap{{"greeting", ruleset({insensitive})}, {"x", ruleset({})}}, "nowhere", {"greeting"});
      }),
      "Invalid routes found in ruleset_map: {'x'}");
  // The route check failed before the keyword preparation, so the record is still as written.
  EXPECT_EQ(insensitive->keywords, (Texts{"Hello", "WORLD"}));

  EXPECT_EQ(message_of<ValueError>([&] {
              RuleBasedRouter(map, "nowhere", {"greeting", "formal"});
            }),
            "The provided default route 'nowhere' is not in the valid routes: {'formal', 'greeting'}.");
  // This construction failed too, but only at the default route, after the keywords had been
  // lower-cased; that change is not rolled back.
  EXPECT_EQ(insensitive->keywords, (Texts{"hello", "world"}));
  EXPECT_EQ(sensitive->keywords, Texts{"Hello"});

  RuleBasedRouter router(map, "general", {"general", "greeting", "formal"});
  EXPECT_TRUE(router.ruleset_map().is(map));
  EXPECT_EQ(select(router, "HELLO there"), "greeting");
  EXPECT_EQ(select(router, "a whole new WORLD"), "greeting");
}

TEST(RuleBasedRouter, SelectsTheFirstMatchingRouteThatTheFilterAllows) {
  // "first" and "second" have equal rules, so only insertion order and the filter can separate
  // them. "never" is a valid route whose empty rule set cannot match.
  RuleBasedRouter router(
      {{"first", ruleset({rule({"shared"})})}, {"second", ruleset({rule({"shared"})})}, {"never", ruleset({})}},
      "general", {"general", "first", "second", "never", "spare"});
  // A filtered-out match does not end the search: with "general" and "second" allowed, "first"
  // matches, is passed over, and "second" is chosen. An empty filter acts like no filter.
  struct Case {
    std::string source;
    std::optional<RouteSet> filter;
    std::string route;
  } cases[] = {
      {"a shared word", std::nullopt, "first"},
      {"a shared word", RouteSet{}, "first"},
      {"a shared word", RouteSet{"general", "second"}, "second"},
      {"a shared word", RouteSet{"general", "spare"}, "general"},
      {"nothing here", std::nullopt, "general"},
      {"   ", std::nullopt, "general"},
  };
  for (const Case& c : cases) EXPECT_EQ(select(router, c.source, c.filter), c.route);
  // The default route is answered without consulting the filter, even one that lacks it.
  EXPECT_EQ(select(router, "a shared word", RouteSet{"spare"}), "general");

  // Through the component entry point.
  EXPECT_EQ(vemo_testing::run(router.run({{"source", "shared"}, {"route_filter", Set{"second", "general"}}})),
            Value("second"));
}

TEST(RuleBasedRouter, EachRuleProcessesTheSourceByItsOwnFlags) {
  // One selection tries rules of every flag combination on one source.
  RuleBasedRouter router(
      {{"exact", ruleset({rule({"Hi, you!"}, {.keywords = {}, .alphanumeric_only = false}),
                          rule({"hi you"}, {.keywords = {}, .case_sensitive = false})})},
       {"loose", ruleset({rule({"HI YOU"}), rule({"Hi you"})}, false)},
       {"split", ruleset({rule({"YOU!"}, {.keywords = {}, .alphanumeric_only = false, .split_rule = {split()}})})}},
      "general", {"general", "exact", "loose", "split"});
  // The first rule compares the trimmed "Hi, you!", the second the filtered and lower-cased "hi
  // you". A processed text reused under the wrong flags would make one of them fail.
  EXPECT_EQ(select(router, "  Hi, you!  "), "exact");
  // "exact" fails on case, and "loose" compares "Hi YOU" with both its keywords in vain; the split
  // rule then finds the piece "YOU!" with its punctuation kept.
  EXPECT_EQ(select(router, "Hi, YOU!"), "split");
  EXPECT_EQ(select(router, "Hi you..."), "loose");
}

TEST(RuleBasedRouter, RefusesBytes) {
  RuleBasedRouter router({}, "general", {"general"});
  const char* message = "Byte input is not currently supported. Please provide the `source` as a string instead.";
  EXPECT_EQ(message_of<ValueError>([&] { select(router, Bytes("abc")); }), message);
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(router.run({{"source", Bytes("abc")}})); }), message);
  // The refusal leaves the router usable, and with an empty mapping the default route is the
  // answer.
  EXPECT_EQ(select(router, "anything"), "general");
}

TEST(RuleBasedRouter, LaterChangesByTheHostTakeEffectUnchecked) {
  const auto greeting = rule({"hi"});
  RulesetMap map{{"greeting", ruleset({greeting})}};
  RuleBasedRouter router(map, "general", {"general", "greeting"});

  // Changed after construction, so the keyword preparation has already passed this rule by. The
  // source "HEY" is now compared as "hey", which contains neither "hi" nor "Hey".
  greeting->case_sensitive = false;
  greeting->keywords.push_back("Hey");  // not lower-cased: it no longer matches anything lower-cased
  EXPECT_EQ(select(router, "HEY"), "general");
  // `map` and the router's mapping share their storage, so the new route is tried at once although
  // it is not a valid route.
  map.set("unchecked", ruleset({rule({"HEY"})}));
  EXPECT_EQ(select(router, "HEY"), "unchecked");

  vemo_testing::LogCapture log("RuleBasedRouter");
  // `route`, unlike `_select_route`, checks the choice against the valid routes, so the same
  // source now gives the default route and a warning.
  EXPECT_EQ(vemo_testing::run(router.route("HEY")), "general");
  EXPECT_EQ(log.messages(vemo_core::LogLevel::WARNING),
            Texts{"The selected route 'unchecked' is not in the valid routes: {'general', 'greeting'}. Falling back "
                  "to the default route: general."});
}

TEST(RuleBasedRouter, NullRecordsFailAsFieldsOfNone) {
  // Only the constructor runs here: both null cases are met while it prepares the keywords, before
  // a selection. The field named in the message is the first one read from the null record.
  const auto attribute_error = [](RulesetMap map) {
    return message_of<vemo_core::AttributeError>([&] { RuleBasedRouter(std::move(map), "a", {"a"}); });
  };
  EXPECT_EQ(attribute_error({{"a", nullptr}}), "'NoneType' object has no attribute 'rules'");
  EXPECT_EQ(attribute_error({{"a", ruleset({nullptr})}}), "'NoneType' object has no attribute 'case_sensitive'");
  // The constructor does not look into split rules, so a null one is noticed only when a source is
  // cut.
  const RouterRule with_null_split{.keywords = {"x"}, .split_rule = {nullptr}};
  EXPECT_EQ(message_of<vemo_core::AttributeError>([&] { RuleBasedRouter::_match_rule("x", with_null_split); }),
            "'NoneType' object has no attribute 'splitter'");
}

TEST(RuleBasedRouter, ConstructorIsDeprecated) {
  // The notice is given once and remembered, and routers built by earlier tests in the same
  // process may have used it up. After the reset, two constructions must yield exactly one
  // warning.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  RuleBasedRouter({}, "a", {"a"});
  RuleBasedRouter({}, "a", {"a"});
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            Texts{"RuleBasedRouter is deprecated as of 0.8 and will be removed in 0.9. The router modules have been "
                  "moved to VEMO Pipeline and will be removed from VEMO Ruva in v0.9. Please import "
                  "`vemo_pipeline.router` instead."});
}

TEST(RulesetMap, KeepsInsertionOrderAndSharesItsEntries) {
  RulesetMap map{{"b", ruleset({})}, {"a", ruleset({})}};
  const RulesetMap copy = map;
  const auto replacement = ruleset({rule({"x"})});
  // Replacing the rule set of "b" keeps it in first place, while "c" is appended; both changes are
  // read back through `copy`, which was made before them.
  map.set("b", replacement);
  // A null rule set is stored like another, so `find` returns null for "c" just as for an absent
  // route; `contains` tells the two apart.
  map.set("c", nullptr);
  EXPECT_TRUE(copy.is(map));
  Texts order;
  for (const auto& [route, rs] : copy) order.push_back(route);
  EXPECT_EQ(order, (Texts{"b", "a", "c"}));
  EXPECT_EQ(copy.find("b"), replacement);
  EXPECT_EQ(copy.find("zz"), nullptr);
  EXPECT_TRUE(map.erase("a"));
  EXPECT_FALSE(map.erase("a"));
  EXPECT_EQ(copy.size(), 2u);
  // `is` compares the storage, not the contents: two separately built empty maps are different
  // mappings.
  EXPECT_FALSE(RulesetMap().is(RulesetMap()));
}

}  // namespace
}  // namespace vemo_ruva::router
