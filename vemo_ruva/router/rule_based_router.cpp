#include "vemo_ruva/router/rule_based_router.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_ruva::router {

using vemo_core::FieldKind;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Record;
using vemo_core::RecordPtr;
using vemo_core::RecordType;
using vemo_core::RecordTypePtr;
using vemo_core::Task;
using vemo_core::Value;

namespace {

std::vector<std::string> texts_of(const Value& list) {
  std::vector<std::string> out;
  out.reserve(list.as_list().size());
  for (const Value& item : list.as_list()) out.push_back(item.as_str());
  return out;
}

List list_of(const std::vector<std::string>& texts) {
  List out;
  for (const std::string& text : texts) out.append(text);
  return out;
}

std::optional<std::int64_t> optional_int(const Value& v) {
  if (v.is_none()) return std::nullopt;
  return v.as_int();
}

// A null record where one is expected fails as reading a field of None does.
template <class T>
const T& deref(const std::shared_ptr<T>& record, std::string_view field) {
  if (!record) throw vemo_core::AttributeError("'NoneType' object has no attribute '" + std::string(field) + "'");
  return *record;
}

// ---------------------------------------------------------------------------------------------------------------
// Splitting

// The parts of `piece` between the occurrences of `delimiters`, trimmed, the empty ones dropped. The scan goes from
// the left and takes, at each position, the first delimiter listed that occurs there. An empty delimiter matches
// between code points; right after an empty match only a non-empty delimiter may match at the same position, so
// the scan always moves forward and an empty delimiter never hides the others.
void split_parts(std::string_view piece, const std::vector<std::string>& delimiters,
                 std::vector<std::string_view>& parts) {
  const auto emit = [&](std::size_t begin, std::size_t end) {
    const std::string_view part = vemo_core::strip(piece.substr(begin, end - begin));
    if (!part.empty()) parts.push_back(part);
  };
  constexpr std::size_t NONE = std::string_view::npos;
  std::size_t last = 0;            // end of the previous occurrence
  std::size_t no_empty_at = NONE;  // where an empty occurrence was just taken
  for (std::size_t pos = 0;;) {
    const std::string* found = nullptr;
    for (const std::string& delimiter : delimiters) {
      if (delimiter.empty() ? pos != no_empty_at : piece.substr(pos).starts_with(delimiter)) {
        found = &delimiter;
        break;
      }
    }
    if (found != nullptr) {
      emit(last, pos);
      last = pos + found->size();
      if (found->empty()) {
        no_empty_at = pos;
      } else {
        pos = last;
      }
      continue;
    }
    if (pos >= piece.size()) break;
    vemo_core::decode_utf8(piece, pos);  // one code point on (one byte for an invalid one)
  }
  emit(last, piece.size());
}

// Position `i` of a slice over `n` items, negative counting from the end, limited to 0..n.
std::int64_t slice_position(std::int64_t i, std::int64_t n) noexcept {
  if (i < 0) return std::max<std::int64_t>(i + n, 0);  // cannot overflow: i < 0 <= n
  return std::min(i, n);
}

void apply_split_rule(const RouterSplitRule& rule, const std::vector<std::string_view>& pieces,
                      std::vector<std::string_view>& next) {
  std::vector<std::string_view> parts;
  for (std::string_view piece : pieces) {
    parts.clear();
    split_parts(piece, rule.splitter, parts);
    const auto n = static_cast<std::int64_t>(parts.size());
    const std::int64_t first = rule.beg_index.value_or(0);
    const std::int64_t last = rule.end_index && *rule.end_index != 0 ? *rule.end_index : n - 1;
    // The stop is last + 1; saturate rather than overflow at the top of the range.
    const std::int64_t stop = last == std::numeric_limits<std::int64_t>::max() ? last : last + 1;
    const std::int64_t b = slice_position(first, n);
    const std::int64_t e = slice_position(stop, n);
    for (std::int64_t i = b; i < e; ++i) next.push_back(parts[static_cast<std::size_t>(i)]);
  }
}

// The pieces as views into `source`: splitting and trimming only ever take sub-texts.
std::vector<std::string_view> split_pieces(std::string_view source, std::span<const RouterSplitRulePtr> split_rules) {
  std::vector<std::string_view> current{source};
  std::vector<std::string_view> next;
  for (const RouterSplitRulePtr& split_rule : split_rules) {
    const RouterSplitRule& rule = deref(split_rule, "splitter");
    if (rule.splitter.empty()) continue;
    next.clear();
    apply_split_rule(rule, current, next);
    current.swap(next);
  }
  return current;
}

// ---------------------------------------------------------------------------------------------------------------
// Piece processing

// What piece processing makes of each ASCII byte under one combination of the two flags: the byte it writes and
// whether it keeps it. Looked up without branches, since this loop is where a selection spends its time; built
// once from the Unicode helpers, which stay the one definition of the character classes and the case mapping.
struct AsciiTable {
  std::array<char, 128> out{};
  std::array<unsigned char, 128> keep{};
};

const AsciiTable& ascii_table(bool alphanumeric_only, bool lower) {
  static const std::array<AsciiTable, 4> tables = [] {
    std::array<AsciiTable, 4> made;
    for (std::size_t i = 0; i < made.size(); ++i) {
      const bool filter = (i & 2) != 0;
      const bool lowered = (i & 1) != 0;
      for (char32_t c = 0; c < 128; ++c) {
        const char byte = static_cast<char>(c);
        made[i].out[c] = lowered ? vemo_core::to_lower(std::string_view(&byte, 1)).front() : byte;
        // The alphanumeric filter keeps letters, digits and white space; the underscore and everything else go.
        made[i].keep[c] = !filter || vemo_core::is_alnum(c) || vemo_core::is_space(c);
      }
    }
    return made;
  }();
  return tables[(alphanumeric_only ? 2 : 0) + (lower ? 1 : 0)];
}

// Processes `piece` into `out` (its capacity reused). ASCII text goes through the table alone. From the first
// other byte on, characters go through the Unicode helpers, and lower-casing then runs over the whole text so that
// the final-sigma rule sees its context (the ASCII letters lowered already are cased either way).
void process_into(std::string_view piece, const RouterRule& rule, std::string& out) {
  const AsciiTable& table = ascii_table(rule.alphanumeric_only, !rule.case_sensitive);
  out.resize(piece.size());
  char* const dst = out.data();
  const char* const src = piece.data();
  const std::size_t size = piece.size();
  std::size_t n = 0;
  std::size_t ascii_end = 0;
  for (; ascii_end < size; ++ascii_end) {
    const auto byte = static_cast<unsigned char>(src[ascii_end]);
    if (byte >= 0x80) break;
    dst[n] = table.out[byte];
    n += table.keep[byte];
  }
  out.resize(n);
  if (ascii_end == size) return;
  for (std::size_t pos = ascii_end; pos < size;) {
    const auto byte = static_cast<unsigned char>(piece[pos]);
    if (byte < 0x80) {
      if (table.keep[byte] != 0) out.push_back(table.out[byte]);
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = vemo_core::decode_utf8(piece, pos);
    // An invalid byte decodes as U+FFFD, a symbol, and is removed like one.
    if (!rule.alphanumeric_only || vemo_core::is_alnum(cp) || vemo_core::is_space(cp)) {
      out.append(piece.substr(start, pos - start));
    }
  }
  if (!rule.case_sensitive) out = vemo_core::to_lower(out);
}

bool keywords_match(std::string_view element, const RouterRule& rule) {
  for (const std::string& keyword : rule.keywords) {
    if (rule.allow_substring ? element.find(keyword) != std::string_view::npos : element == keyword) return true;
  }
  return false;
}

// What one selection keeps while it tries the rules on its source. A rule without split rules compares the whole
// trimmed source, processed by its two flags alone, so that text is processed once per flag combination and not
// once per rule. The records are only read during a selection, so nothing here can go stale.
class Scratch {
 public:
  explicit Scratch(std::string_view source) : source_(source) {}

  std::string_view source() const noexcept { return source_; }
  std::string& buffer() noexcept { return buffer_; }

  // The trimmed source as `rule` processes it; null when it is blank (then it is no piece at all).
  const std::string* whole_source(const RouterRule& rule) {
    if (!trimmed_) trimmed_ = vemo_core::strip(source_);
    if (trimmed_->empty()) return nullptr;
    std::optional<std::string>& processed =
        processed_[(rule.alphanumeric_only ? 2 : 0) + (rule.case_sensitive ? 0 : 1)];
    if (!processed) process_into(*trimmed_, rule, processed.emplace());
    return &*processed;
  }

 private:
  std::string_view source_;
  std::optional<std::string_view> trimmed_;
  std::array<std::optional<std::string>, 4> processed_;
  std::string buffer_;
};

bool rule_matches(const RouterRule& rule, Scratch& scratch) {
  if (rule.split_rule.empty()) {
    const std::string* processed = scratch.whole_source(rule);
    return processed != nullptr && keywords_match(*processed, rule);
  }
  for (std::string_view piece : split_pieces(scratch.source(), rule.split_rule)) {
    piece = vemo_core::strip(piece);
    if (piece.empty()) continue;
    process_into(piece, rule, scratch.buffer());
    if (keywords_match(scratch.buffer(), rule)) return true;
  }
  return false;
}

bool ruleset_matches(const RouterRuleset& ruleset, Scratch& scratch) {
  if (ruleset.rules.empty()) return false;
  for (const RouterRulePtr& rule : ruleset.rules) {
    const bool matched = rule_matches(deref(rule, "split_rule"), scratch);
    if (ruleset.match_all && !matched) return false;
    if (!ruleset.match_all && matched) return true;
  }
  return ruleset.match_all;
}

// ---------------------------------------------------------------------------------------------------------------
// Record types

RecordTypePtr define_split_rule_type() {
  return RecordType::define("RouterSplitRule",
                            {
                                {.name = "splitter",
                                 .kind = FieldKind::List,
                                 .item_kind = FieldKind::Str,
                                 .required = false,
                                 .default_factory = [] { return Value(List{" "}); }},
                                {.name = "beg_index", .kind = FieldKind::Int, .nullable = true, .required = false},
                                {.name = "end_index", .kind = FieldKind::Int, .nullable = true, .required = false},
                            });
}

RecordTypePtr define_rule_type() {
  return RecordType::define(
      "RouterRule",
      {
          {.name = "keywords", .kind = FieldKind::List, .item_kind = FieldKind::Str},
          {.name = "allow_substring", .kind = FieldKind::Bool, .required = false, .default_value = true},
          {.name = "case_sensitive", .kind = FieldKind::Bool, .required = false, .default_value = true},
          {.name = "alphanumeric_only", .kind = FieldKind::Bool, .required = false, .default_value = true},
          {.name = "split_rule",
           .kind = FieldKind::List,
           .item_kind = FieldKind::Record,
           .record_type = RouterSplitRule::record_type(),
           .nullable = true,
           .required = false},
      });
}

RecordTypePtr define_ruleset_type() {
  return RecordType::define(
      "RouterRuleset", {
                           {.name = "rules",
                            .kind = FieldKind::List,
                            .item_kind = FieldKind::Record,
                            .record_type = RouterRule::record_type()},
                           {.name = "match_all", .kind = FieldKind::Bool, .required = false, .default_value = true},
                       });
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Records

const RecordTypePtr& RouterSplitRule::record_type() {
  static const RecordTypePtr type = define_split_rule_type();
  return type;
}

RouterSplitRule RouterSplitRule::from_record(const Record& record) {
  return {.splitter = texts_of(record.get("splitter")),
          .beg_index = optional_int(record.get("beg_index")),
          .end_index = optional_int(record.get("end_index"))};
}

RecordPtr RouterSplitRule::to_record() const {
  return Record::create(record_type(),
                        {{"splitter", list_of(splitter)}, {"beg_index", beg_index}, {"end_index", end_index}});
}

const RecordTypePtr& RouterRule::record_type() {
  static const RecordTypePtr type = define_rule_type();
  return type;
}

RouterRule RouterRule::from_record(const Record& record) {
  RouterRule rule{.keywords = texts_of(record.get("keywords")),
                  .allow_substring = record.get("allow_substring").as_bool(),
                  .case_sensitive = record.get("case_sensitive").as_bool(),
                  .alphanumeric_only = record.get("alphanumeric_only").as_bool(),
                  .split_rule = {}};
  const Value split_rule = record.get("split_rule");
  if (!split_rule.is_none()) {
    for (const Value& item : split_rule.as_list()) {
      rule.split_rule.push_back(std::make_shared<RouterSplitRule>(RouterSplitRule::from_record(*item.as<Record>())));
    }
  }
  return rule;
}

RecordPtr RouterRule::to_record() const {
  Value split_rules;
  if (!split_rule.empty()) {
    List items;
    for (const RouterSplitRulePtr& item : split_rule) items.append(deref(item, "splitter").to_record());
    split_rules = items;
  }
  return Record::create(record_type(), {{"keywords", list_of(keywords)},
                                        {"allow_substring", allow_substring},
                                        {"case_sensitive", case_sensitive},
                                        {"alphanumeric_only", alphanumeric_only},
                                        {"split_rule", split_rules}});
}

const RecordTypePtr& RouterRuleset::record_type() {
  static const RecordTypePtr type = define_ruleset_type();
  return type;
}

RouterRuleset RouterRuleset::from_record(const Record& record) {
  RouterRuleset ruleset{.rules = {}, .match_all = record.get("match_all").as_bool()};
  const Value rules = record.get("rules");
  for (const Value& item : rules.as_list()) {
    ruleset.rules.push_back(std::make_shared<RouterRule>(RouterRule::from_record(*item.as<Record>())));
  }
  return ruleset;
}

RecordPtr RouterRuleset::to_record() const {
  List items;
  for (const RouterRulePtr& rule : rules) items.append(deref(rule, "keywords").to_record());
  return Record::create(record_type(), {{"rules", items}, {"match_all", match_all}});
}

// ---------------------------------------------------------------------------------------------------------------
// RulesetMap

RulesetMap::RulesetMap() : entries_(std::make_shared<std::vector<Entry>>()) {}

RulesetMap::RulesetMap(std::initializer_list<Entry> entries) : RulesetMap() {
  for (const Entry& entry : entries) set(entry.first, entry.second);
}

bool RulesetMap::contains(std::string_view route) const noexcept {
  return std::any_of(entries_->begin(), entries_->end(), [&](const Entry& e) { return e.first == route; });
}

RouterRulesetPtr RulesetMap::find(std::string_view route) const noexcept {
  for (const Entry& entry : *entries_) {
    if (entry.first == route) return entry.second;
  }
  return nullptr;
}

void RulesetMap::set(std::string route, RouterRulesetPtr ruleset) {
  for (Entry& entry : *entries_) {
    if (entry.first == route) {
      entry.second = std::move(ruleset);
      return;
    }
  }
  entries_->emplace_back(std::move(route), std::move(ruleset));
}

bool RulesetMap::erase(std::string_view route) {
  const auto it = std::find_if(entries_->begin(), entries_->end(), [&](const Entry& e) { return e.first == route; });
  if (it == entries_->end()) return false;
  entries_->erase(it);
  return true;
}

// ---------------------------------------------------------------------------------------------------------------
// RuleBasedRouter

namespace {

// The checks that come before the base's: the routes of the mapping, then the keyword preparation.
std::string prepared_default_route(const RulesetMap& ruleset_map, std::string default_route,
                                   const RouteSet& valid_routes) {
  vemo_core::deprecated<RuleBasedRouter>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
  RouteSet invalid_routes;
  for (const auto& [route, ruleset] : ruleset_map) {
    if (valid_routes.find(route) == valid_routes.end()) invalid_routes.insert(route);
  }
  if (!invalid_routes.empty()) {
    throw vemo_core::ValueError("Invalid routes found in ruleset_map: " + route_set_text(invalid_routes));
  }
  RuleBasedRouter::_preprocess_ruleset_map(ruleset_map);
  return default_route;
}

}  // namespace

RuleBasedRouter::RuleBasedRouter(RulesetMap ruleset_map, std::string default_route, RouteSet valid_routes)
    : BaseRouter(prepared_default_route(ruleset_map, std::move(default_route), valid_routes), valid_routes),
      ruleset_map_(std::move(ruleset_map)) {}

Task<Value> RuleBasedRouter::_select_route(RouteSource source, std::optional<RouteSet> route_filter) {
  if (std::holds_alternative<vemo_core::Bytes>(source)) {
    throw vemo_core::ValueError(
        "Byte input is not currently supported. Please provide the `source` as a string instead.");
  }
  Scratch scratch(std::get<std::string>(source));
  for (const auto& [route, ruleset] : ruleset_map_) {
    if (!ruleset_matches(deref(ruleset, "rules"), scratch)) continue;
    if (!route_filter || route_filter->empty() || route_filter->find(route) != route_filter->end()) {
      co_return Value(route);
    }
  }
  co_return Value(default_route());
}

RulesetMap RuleBasedRouter::_preprocess_ruleset_map(RulesetMap ruleset_map) {
  for (const auto& [route, ruleset] : ruleset_map) {
    for (const RouterRulePtr& rule : deref(ruleset, "rules").rules) {
      if (deref(rule, "case_sensitive").case_sensitive) continue;
      std::vector<std::string> lowered;
      lowered.reserve(rule->keywords.size());
      for (const std::string& keyword : rule->keywords) lowered.push_back(vemo_core::to_lower(keyword));
      rule->keywords = std::move(lowered);
    }
  }
  return ruleset_map;
}

bool RuleBasedRouter::_match_ruleset(std::string_view source, const RouterRuleset& ruleset) {
  Scratch scratch(source);
  return ruleset_matches(ruleset, scratch);
}

bool RuleBasedRouter::_match_rule(std::string_view source, const RouterRule& rule) {
  Scratch scratch(source);
  return rule_matches(rule, scratch);
}

std::vector<std::string> RuleBasedRouter::_apply_split_rules(std::string_view source,
                                                             std::span<const RouterSplitRulePtr> split_rules) {
  const std::vector<std::string_view> pieces = split_pieces(source, split_rules);
  return {pieces.begin(), pieces.end()};
}

std::string RuleBasedRouter::_process_input(std::string_view source, const RouterRule& rule) {
  std::string out;
  process_into(source, rule, out);
  return out;
}

bool RuleBasedRouter::_match_keywords(std::string_view element, const RouterRule& rule) {
  return keywords_match(element, rule);
}

}  // namespace vemo_ruva::router
