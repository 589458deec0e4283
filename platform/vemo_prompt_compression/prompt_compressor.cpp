/*
 * Turns keyword inputs into one compressed prompt. The inputs are first checked and copied into
 * settings, so a bad value is refused before the scorer does any work. One token budget is then
 * fixed from the contexts as given, and every enabled filter works towards that same number, from
 * whole contexts down to single tokens. Text is tokenized again at each finer stage, so a later
 * count comes from the text that is left and not from the first one. Contexts and sentences share
 * one ranking routine, which can overshoot the budget; the token stage removes the remaining
 * excess.
 */
#include "vemo_prompt_compression/prompt_compressor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_prompt_compression {

using vemo_core::Kwargs;
using vemo_core::Value;

namespace {

struct Settings {
  std::vector<std::string> contexts;
  std::string question;
  std::string instruction;
  double rate = 0.5;
  // Negative means that no target is set and `rate` decides.
  std::int64_t target_token = -1;
  bool context_filter = true;
  bool sentence_filter = false;
  bool token_filter = true;
  bool question_aware = false;  // rank method "longllmlingua"
};

// Never returns, so code after a failed check can use the value as the right kind.
[[noreturn]] void wrong_kind(std::string_view name, std::string_view expected, const Value& value) {
  throw vemo_core::TypeError(std::string(name) + " must be " + std::string(expected) + ", got " +
                             vemo_core::type_name(value));
}

// A missing input and None both give the fallback, while an empty text counts as given and is
// returned as it is.
std::string read_text(const Kwargs& inputs, std::string_view name, std::string fallback) {
  const Value* v = inputs.find(name);
  if (v == nullptr || v->is_none()) return fallback;
  if (!v->is_str()) wrong_kind(name, "a text", *v);
  return v->as_str();
}

// Only a real truth value passes; the number 1 is refused and not read as true.
bool read_flag(const Kwargs& inputs, std::string_view name, bool fallback) {
  const Value* v = inputs.find(name);
  if (v == nullptr || v->is_none()) return fallback;
  if (!v->is_bool()) wrong_kind(name, "a truth value", *v);
  return v->as_bool();
}

Settings read_settings(const Kwargs& inputs) {
  static constexpr std::string_view KNOWN[] = {"context",
                                               "question",
                                               "instruction",
                                               "rate",
                                               "target_token",
                                               "use_sentence_level_filter",
                                               "use_context_level_filter",
                                               "use_token_level_filter",
                                               "rank_method"};
  // Names are checked before any value, so a misspelt option is reported even when another input
  // has the wrong kind.
  for (const auto& [name, value] : inputs) {
    if (std::find(std::begin(KNOWN), std::end(KNOWN), name) == std::end(KNOWN)) {
      throw vemo_core::TypeError("compress_prompt() got an unexpected keyword argument " + vemo_core::quote_text(name));
    }
  }
  Settings s;
  if (const Value* context = inputs.find("context"); context != nullptr && !context->is_none()) {
    if (context->is_str()) {
      s.contexts.push_back(context->as_str());
    } else if (context->is_list()) {
      // An empty list is accepted and leaves no contexts; the budget is then 0 and the prompt
      // empty.
      for (const Value& item : context->as_list()) {
        if (!item.is_str()) wrong_kind("context", "a text or a list of texts", item);
        s.contexts.push_back(item.as_str());
      }
    } else {
      wrong_kind("context", "a text or a list of texts", *context);
    }
  }
  s.question = read_text(inputs, "question", "");
  s.instruction = read_text(inputs, "instruction", "");
  if (const Value* rate = inputs.find("rate"); rate != nullptr && !rate->is_none()) {
    if (!rate->is_number()) wrong_kind("rate", "a number", *rate);
    s.rate = rate->as_float();
    // Written as a negated range so that NaN is refused too: it fails both comparisons, whereas
    // testing `rate < 0 || rate > 1` would let it through.
    if (!(s.rate >= 0.0 && s.rate <= 1.0)) {
      throw vemo_core::ValueError("rate must be between 0 and 1, got " + vemo_core::float_text(s.rate));
    }
  }
  if (const Value* target = inputs.find("target_token"); target != nullptr && !target->is_none()) {
    if (!target->is_int()) wrong_kind("target_token", "a whole number", *target);
    s.target_token = target->as_int();
  }
  s.context_filter = read_flag(inputs, "use_context_level_filter", true);
  s.sentence_filter = read_flag(inputs, "use_sentence_level_filter", false);
  s.token_filter = read_flag(inputs, "use_token_level_filter", true);
  const std::string rank_method = read_text(inputs, "rank_method", "llmlingua");
  if (rank_method == "longllmlingua") {
    s.question_aware = true;
  } else if (rank_method != "llmlingua") {
    throw vemo_core::ValueError("Unknown rank method: " + vemo_core::quote_text(rank_method) +
                                ". Valid options are: llmlingua, longllmlingua");
  }
  return s;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Sentences end after a line break, or after ".", "!" or "?" followed by white space; the white space stays with
// the sentence before it, so the sentences joined give the text back.
std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> sentences;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    // A mark inside a word or number, as in "3.5", ends nothing because no white space follows it.
    // "Hi. Yes!\n\nNo" gives "Hi. ", "Yes!\n\n" and "No".
    const bool ends = c == '\n' || ((c == '.' || c == '!' || c == '?') && i < text.size() && is_ascii_space(text[i]));
    if (!ends) continue;
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    sentences.emplace_back(text.substr(start, i - start));
    start = i;
  }
  // Picks up a last sentence without white space after it, whether or not it ends in a mark. Empty
  // text gives no sentences.
  if (start < text.size()) sentences.emplace_back(text.substr(start));
  return sentences;
}

// A context as the filters leave it: its text and its number of tokens.
struct Context {
  std::string text;
  std::int64_t tokens = 0;
};

// A part that the coarse filters rank: a context or a sentence.
struct Part {
  std::string text;
  std::vector<std::string> tokens;
  std::size_t context = 0;  // the context it belongs to
};

// One compression call. It holds the scorer and the settings by reference, so both must outlive
// it, and it tokenizes the question and instruction once for all the filters.
class Compression {
 public:
  Compression(TokenScorer& scorer, const Settings& settings) : scorer_(scorer), settings_(settings) {
    // The condition is empty only when both texts are; the filters take an empty `condition_` to
    // mean that there is nothing to compare with.
    std::string condition = settings.question;
    if (!settings.instruction.empty()) condition = settings.instruction + "\n\n" + settings.question;
    if (!condition.empty()) condition_ = scorer_.tokenize(condition);
  }

  vemo_core::Dict run() {
    std::vector<Part> parts;
    std::int64_t origin = 0;
    for (std::size_t i = 0; i < settings_.contexts.size(); ++i) {
      Part part{settings_.contexts[i], scorer_.tokenize(settings_.contexts[i]), i};
      origin += static_cast<std::int64_t>(part.tokens.size());
      parts.push_back(std::move(part));
    }
    // Both ways keep the budget between 0 and the original count. A target of 10 for 2 tokens
    // becomes 2, and a rate of 0.25 over 8 tokens gives 2; fractions round down, so 5 tokens at
    // 0.5 give 2.
    const std::int64_t budget =
        settings_.target_token >= 0
            ? std::min(settings_.target_token, origin)
            : static_cast<std::int64_t>(std::floor(settings_.rate * static_cast<double>(origin)));

    if (settings_.context_filter) parts = keep_ranked(std::move(parts), budget);
    std::vector<Context> contexts = contexts_of(parts);
    if (settings_.sentence_filter) contexts = filter_sentences(std::move(contexts), budget);
    if (settings_.token_filter) contexts = filter_tokens(std::move(contexts), budget);

    std::string prompt;
    std::int64_t compressed = 0;
    for (const Context& context : contexts) {
      // Counts what the last filter left; the "\n\n" separators added here are not part of the
      // count.
      compressed += context.tokens;
      // The token filter can empty a context; skipping it avoids a stray separator.
      if (context.text.empty()) continue;
      if (!prompt.empty()) prompt.append("\n\n");
      prompt.append(context.text);
    }
    return vemo_core::Dict{{"compressed_prompt", prompt}, {"origin_tokens", origin}, {"compressed_tokens", compressed}};
  }

 private:
  // Checks every scorer reply. The callers step back from the end of the values by a token count,
  // which would leave the vector if the reply were short, and a NaN would break the ordering that
  // the sorts rely on. Infinite values pass.
  std::vector<double> log_probs(std::span<const std::string> tokens) {
    if (tokens.empty()) return {};
    std::vector<double> values = scorer_.log_probs(tokens);
    if (values.size() != tokens.size()) {
      throw vemo_core::ValueError("The token scorer gave " + std::to_string(values.size()) + " log-probabilities for " +
                                  std::to_string(tokens.size()) + " tokens.");
    }
    if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) {
      throw vemo_core::ValueError("The token scorer gave a log-probability that is not a number.");
    }
    return values;
  }

  // Higher ranks first.
  double rank_score(const std::vector<std::string>& tokens) {
    if (settings_.question_aware) {
      // With nothing to predict all parts tie, and the stable sort in `keep_ranked` then prefers
      // the earlier ones.
      if (condition_.empty()) return 0.0;
      std::vector<std::string> sequence = tokens;
      // The condition follows the part here, so its values are the last `condition_.size()` ones.
      // Their mean says how well the part predicts it; the part's own values are ignored.
      sequence.insert(sequence.end(), condition_.begin(), condition_.end());
      const std::vector<double> values = log_probs(sequence);
      return std::accumulate(values.end() - static_cast<std::ptrdiff_t>(condition_.size()), values.end(), 0.0) /
             static_cast<double>(condition_.size());
    }
    if (tokens.empty()) return 0.0;
    const std::vector<double> values = log_probs(tokens);
    // The mean surprisal is the logarithm of the perplexity, so it ranks parts in the same order
    // without the exponential.
    return -std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
  }

  // The best-ranked parts, in their given order, until they reach `budget` tokens; the part that reaches it is
  // kept whole, and so is the best part whatever its size, so these filters never empty the prompt.
  std::vector<Part> keep_ranked(std::vector<Part> parts, std::int64_t budget) {
    std::vector<double> scores;
    scores.reserve(parts.size());
    for (const Part& part : parts) scores.push_back(rank_score(part.tokens));
    std::vector<std::size_t> order(parts.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so that among equal scores the part given first wins.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    std::vector<bool> keep(parts.size(), false);
    std::int64_t total = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      // The total is tested before a part is added. With a budget of 4 and parts of 3 tokens each,
      // the first gives 3, the second is still taken and gives 6, and the third is left out.
      if (i > 0 && total >= budget) break;
      keep[order[i]] = true;
      total += static_cast<std::int64_t>(parts[order[i]].tokens.size());
    }
    std::vector<Part> kept;
    // Walks the parts by position and not by rank, which restores their given order.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (keep[i]) kept.push_back(std::move(parts[i]));
    }
    return kept;
  }

  // Parts of one context next to each other join into it again.
  static std::vector<Context> contexts_of(const std::vector<Part>& parts) {
    std::vector<Context> contexts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // Comparing neighbours is enough because `keep_ranked` keeps the order, so parts of one
      // context stay together. A context with no part left gets no entry.
      if (i == 0 || parts[i].context != parts[i - 1].context) contexts.emplace_back();
      contexts.back().text.append(parts[i].text);
      contexts.back().tokens += static_cast<std::int64_t>(parts[i].tokens.size());
    }
    return contexts;
  }

  // Here a sentence's context number is an index into the contexts left by the filter before, not
  // into the caller's list. Sentences of all contexts compete for one budget.
  std::vector<Context> filter_sentences(std::vector<Context> contexts, std::int64_t budget) {
    std::vector<Part> sentences;
    for (std::size_t i = 0; i < contexts.size(); ++i) {
      for (std::string& sentence : split_sentences(contexts[i].text)) {
        std::vector<std::string> tokens = scorer_.tokenize(sentence);
        sentences.push_back(Part{std::move(sentence), std::move(tokens), i});
      }
    }
    return contexts_of(keep_ranked(std::move(sentences), budget));
  }

  // Drops single tokens across all contexts together, so one context may lose everything while
  // another stays whole. The text is rebuilt by joining the kept tokens, even when none needs to
  // go.
  std::vector<Context> filter_tokens(std::vector<Context> contexts, std::int64_t budget) {
    struct Token {
      std::size_t context;
      std::string text;
      double importance;
      double surprisal;
      bool kept = true;
    };
    std::vector<Token> tokens;
    for (std::size_t c = 0; c < contexts.size(); ++c) {
      std::vector<std::string> pieces = scorer_.tokenize(contexts[c].text);
      const std::vector<double> plain = log_probs(pieces);
      std::vector<double> conditioned;
      if (settings_.question_aware && !condition_.empty() && !pieces.empty()) {
        // The reverse of the order in `rank_score`: the condition comes first, so the last
        // `pieces.size()` values show each token as seen after the question.
        std::vector<std::string> sequence = condition_;
        sequence.insert(sequence.end(), pieces.begin(), pieces.end());
        const std::vector<double> values = log_probs(sequence);
        conditioned.assign(values.end() - static_cast<std::ptrdiff_t>(pieces.size()), values.end());
      }
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        double importance = -plain[i];
        if (!conditioned.empty()) {
          // A token at -5 alone and -0.5 after the question gains 4.5; one that the question does
          // not affect gains 0. Two values of minus infinity would give NaN, which the sort below
          // cannot order.
          importance = conditioned[i] - plain[i];
          if (std::isnan(importance)) importance = 0.0;  // impossible with and without the question
        }
        tokens.push_back(Token{c, std::move(pieces[i]), importance, -plain[i]});
      }
    }
    // Signed on purpose: with fewer tokens than the budget the difference is negative, where an
    // unsigned one would wrap to a huge count.
    const auto excess = static_cast<std::int64_t>(tokens.size()) - budget;
    if (excess > 0) {
      std::vector<std::size_t> order(tokens.size());
      std::iota(order.begin(), order.end(), 0);
      // The least important first; among equals the less surprising, then the later one.
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (tokens[a].importance != tokens[b].importance) return tokens[a].importance < tokens[b].importance;
        if (tokens[a].surprisal != tokens[b].surprisal) return tokens[a].surprisal < tokens[b].surprisal;
        return a > b;
      });
      for (std::int64_t i = 0; i < excess; ++i) tokens[order[static_cast<std::size_t>(i)]].kept = false;
    }
    // One entry per context, even if all its tokens were dropped; `run` skips the empty ones.
    std::vector<Context> kept(contexts.size());
    for (const Token& token : tokens) {
      if (!token.kept) continue;
      kept[token.context].text.append(token.text);
      ++kept[token.context].tokens;
    }
    return kept;
  }

  TokenScorer& scorer_;
  const Settings& settings_;
  std::vector<std::string> condition_;
};

}  // namespace

// An error from the loader leaves no compressor behind, so `scorer_` is set in every constructed
// object.
PromptCompressor::PromptCompressor(const std::string& model_name, const std::string& device_map)
    : scorer_(load_scorer(model_name, device_map)) {}

PromptCompressor::~PromptCompressor() = default;

vemo_core::Dict PromptCompressor::compress_prompt(const Kwargs& inputs) {
  // A named local, because the temporary below keeps a reference to it while it runs.
  const Settings settings = read_settings(inputs);
  return Compression(*scorer_, settings).run();
}

}  // namespace vemo_prompt_compression
