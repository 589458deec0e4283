// A router configured by data alone: keyword rules per route, tried in the order the host gave them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/router/router.hpp"

namespace vemo_ruva::router {

// One cutting step, applied to every piece that the steps before it produced.
struct RouterSplitRule {
  // Literal delimiter texts. Where several occur at one position the one listed first is taken, never a longer one
  // listed later. An empty list makes the step a no-op; an empty text cuts between every two code points.
  std::vector<std::string> splitter{" "};
  // The pieces to keep among the non-blank parts of one cut, as the slice [beg_index, end_index + 1]: null and 0
  // both mean "from the first" and "through the last"; negative positions count from the end, so an `end_index`
  // of -2 keeps up to the second-to-last part and -1 keeps nothing.
  std::optional<std::int64_t> beg_index{};
  std::optional<std::int64_t> end_index{};

  static const vemo_core::RecordTypePtr& record_type();
  static RouterSplitRule from_record(const vemo_core::Record& record);
  vemo_core::RecordPtr to_record() const;
  friend bool operator==(const RouterSplitRule&, const RouterSplitRule&) = default;
};

using RouterSplitRulePtr = std::shared_ptr<RouterSplitRule>;

// One keyword test. `keywords` is required: it has no default, so a designated initialiser that leaves it out is
// diagnosed (-Wmissing-field-initializers, part of -Wextra).
struct RouterRule {
  // Tried in order; never trimmed or filtered. When `case_sensitive` is false the router's constructor replaces
  // them by their lower-cased forms, in this very record.
  std::vector<std::string> keywords;
  // True: a keyword matches a piece that contains it anywhere (no word boundaries). False: only an equal piece.
  bool allow_substring = true;
  // False: pieces are lower-cased before they are compared.
  bool case_sensitive = true;
  // True: every character of a piece that is neither alphanumeric nor white space is removed before comparison,
  // and so is every underscore. Keywords are not filtered.
  bool alphanumeric_only = true;
  // The cutting steps, one after the other; none (the record's null) means the whole input is the only piece.
  std::vector<RouterSplitRulePtr> split_rule{};

  static const vemo_core::RecordTypePtr& record_type();
  // Nested records become new split-rule records.
  static RouterRule from_record(const vemo_core::Record& record);
  vemo_core::RecordPtr to_record() const;
};

using RouterRulePtr = std::shared_ptr<RouterRule>;

// The rules of one route. `rules` is required, as `RouterRule::keywords` is.
struct RouterRuleset {
  // Tried in order; a rule set without rules never matches.
  std::vector<RouterRulePtr> rules;
  // True: every rule must match (trying stops at the first that does not). False: one is enough (trying stops at
  // the first that does).
  bool match_all = true;

  static const vemo_core::RecordTypePtr& record_type();
  static RouterRuleset from_record(const vemo_core::Record& record);
  vemo_core::RecordPtr to_record() const;
};

using RouterRulesetPtr = std::shared_ptr<RouterRuleset>;

// Rule sets by route name, in insertion order, which is the order they are tried in. A handle to shared storage:
// copies share one mapping, so the router and its host see one another's changes (the constructor's keyword
// preparation; rule sets the host adds or replaces later).
class RulesetMap {
 public:
  using Entry = std::pair<std::string, RouterRulesetPtr>;

  RulesetMap();
  // A route named twice keeps its first place and its last rule set.
  RulesetMap(std::initializer_list<Entry> entries);

  std::size_t size() const noexcept { return entries_->size(); }
  bool empty() const noexcept { return entries_->empty(); }
  bool contains(std::string_view route) const noexcept;
  // The rule set of `route`, or null when it has none.
  RouterRulesetPtr find(std::string_view route) const noexcept;
  // A new route goes to the end; a route already present keeps its place.
  void set(std::string route, RouterRulesetPtr ruleset);
  bool erase(std::string_view route);
  void clear() noexcept { entries_->clear(); }
  std::vector<Entry>::const_iterator begin() const noexcept { return entries_->begin(); }
  std::vector<Entry>::const_iterator end() const noexcept { return entries_->end(); }
  bool is(const RulesetMap& other) const noexcept { return entries_ == other.entries_; }

 private:
  std::shared_ptr<std::vector<Entry>> entries_;
};

// Chooses the first route, in the order of its rule sets, whose rule set matches the source text and which the
// route filter allows; else the default route. Text only.
//
// Texts are handled as Unicode: white space is general category Zs or bidirectional class WS, B or S; trimming
// removes it at both ends; alphanumeric is a letter (Lu, Ll, Lt, Lm, Lo) or a character with a numeric type (so
// U+00BD counts); lower-casing is full default lower-casing with the final-sigma rule. Texts are compared code
// point by code point, without normalisation.
//
// The router keeps no compiled state: it shares the mapping and the rule records with its host, who may change
// them between selections; such changes take effect unchecked (a route added later is not checked against the
// valid routes, keywords added later are not lower-cased).
class RuleBasedRouter : public BaseRouter {
 public:
  // In this order: a `ValueError` "Invalid routes found in ruleset_map: {...}" when a route of the mapping is not
  // a valid route (nothing changed yet); the keywords of every case-insensitive rule lower-cased in the host's
  // records; the base's check of the default route, so a construction that fails there has lower-cased them
  // already. Deprecated.
  RuleBasedRouter(RulesetMap ruleset_map, std::string default_route, RouteSet valid_routes);

  const RulesetMap& ruleset_map() const noexcept { return ruleset_map_; }

  // A bytes source raises `ValueError`. Never suspends: once started it runs to completion.
  vemo_core::Task<vemo_core::Value> _select_route(RouteSource source,
                                                  std::optional<RouteSet> route_filter = std::nullopt) override;

  // The building blocks of the selection, usable on their own.

  // Lower-cases, in place, the keywords of every rule whose `case_sensitive` is false; returns the mapping given.
  static RulesetMap _preprocess_ruleset_map(RulesetMap ruleset_map);
  static bool _match_ruleset(std::string_view source, const RouterRuleset& ruleset);
  static bool _match_rule(std::string_view source, const RouterRule& rule);
  // The pieces of `source` after the split rules, trimmed and non-empty; `source` itself when there are none.
  static std::vector<std::string> _apply_split_rules(std::string_view source,
                                                     std::span<const RouterSplitRulePtr> split_rules);
  // A (trimmed) piece as it is compared: filtered when `alphanumeric_only`, lower-cased when not `case_sensitive`.
  static std::string _process_input(std::string_view source, const RouterRule& rule);
  static bool _match_keywords(std::string_view element, const RouterRule& rule);

 private:
  RulesetMap ruleset_map_;
};

}  // namespace vemo_ruva::router
