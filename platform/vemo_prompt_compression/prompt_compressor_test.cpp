/*
 * Checks the compressor and the scorer registry with small scorers whose log-probabilities are
 * fixed, so each expected prompt can be worked out by hand. Scorers reach the compressor only
 * through the registry, as a host would supply them. The registry is shared by the whole process,
 * so the tests remove the names they add.
 */
#include "vemo_prompt_compression/prompt_compressor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_prompt_compression {
namespace {

using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Value;

// A language model of repetition: filler words are near certain, a word seen before in the sequence is likely,
// any other word is a surprise. Tokens are words with the white space before them (trailing white space joins the
// last token).
class RepetitionScorer : public TokenScorer {
 public:
  // The tokens joined give the text back, which the token filter needs to rebuild it. "Cats purr.
  // " becomes "Cats" and " purr. "; text of white space alone becomes one token.
  std::vector<std::string> tokenize(std::string_view text) override {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t start = i;
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      if (i == text.size() && !tokens.empty()) {
        tokens.back().append(text.substr(start));
        break;
      }
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      tokens.emplace_back(text.substr(start, i - start));
    }
    return tokens;
  }

  // What was seen is forgotten between calls, so a word is likely only through its own sequence.
  // That is how a question placed beside a context changes the values.
  std::vector<double> log_probs(std::span<const std::string> tokens) override {
    static const std::set<std::string> filler = {"the", "a", "of", "is", "and", "to", "in"};
    std::vector<double> values;
    std::set<std::string> seen;
    for (const std::string& token : tokens) {
      const std::string w = word(token);
      // Filler is tested first, so a repeated "the" stays at -0.1 and does not drop to -0.5.
      values.push_back(filler.count(w) ? -0.1 : seen.count(w) ? -0.5 : -5.0);
      seen.insert(w);
    }
    return values;
  }

  // Leaves only lower-case letters and digits, so "Dogs" and " dogs." count as the same word.
  static std::string word(std::string_view token) {
    std::string w;
    for (char c : token) {
      if (std::isalnum(static_cast<unsigned char>(c))) w.push_back(static_cast<char>(std::tolower(c)));
    }
    return w;
  }
};

class PromptCompressorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_scorer("repetition",
                    [](const std::string&, const std::string&) { return std::make_unique<RepetitionScorer>(); });
  }
  void TearDown() override { unregister_scorer("repetition"); }

  // Builds a new compressor for each call, which also takes every case through the registry.
  std::string compressed(Kwargs inputs) {
    PromptCompressor compressor("repetition", "cpu");
    return compressor.compress_prompt(inputs).at("compressed_prompt").as_str();
  }
};

TEST_F(PromptCompressorTest, DropsTokensToTheRateOrTheTokenTarget) {
  struct Case {
    const char* name;
    Kwargs inputs;
    const char* expected;
  };
  // The first case has 6 tokens and a budget of 3. Both "the" cost 0.1 and go first; the other
  // four cost 5, so the last of them, "mat", goes too. In the second case "mat" gains 4.5 from the
  // question and the rest gain 0, so after both "the" the later of the surprising words, "on", is
  // dropped.
  const Case cases[] = {
      // Fillers go first, then, among equal surprises, the later tokens.
      {"surprisal", {{"context", "the cat sat on the mat"}, {"rate", 0.5}}, " cat sat on"},
      // The question makes "mat" likely, so it stays in place of "on".
      {"question gain",
       {{"context", "the cat sat on the mat"}, {"question", "where is the mat"}, {"rank_method", "longllmlingua"}},
       " cat sat mat"},
      {"target", {{"context", "the cat sat on the mat"}, {"target_token", 1}}, " cat"},
      {"target over the total", {{"context", "the cat"}, {"target_token", 10}}, "the cat"},
      {"rate 0", {{"context", "the cat"}, {"rate", 0}}, ""},
      {"None is the default rate", {{"context", "the cat sat on"}, {"rate", Value()}}, " cat sat"},
      {"no filter",
       {{"context", List{"one two", "three"}}, {"use_context_level_filter", false}, {"use_token_level_filter", false}},
       "one two\n\nthree"},
  };
  for (const Case& c : cases) EXPECT_EQ(compressed(c.inputs), c.expected) << c.name;
}

TEST_F(PromptCompressorTest, RanksContextsAndSentencesByTheQuestion) {
  // These hold 3 + 3 + 2 = 8 tokens, so a rate of 0.25 gives a budget of 2.
  const List contexts{"cats purr softly", "dogs bark loudly", "birds sing"};
  struct Case {
    const char* name;
    Kwargs inputs;
    const char* expected;
  };
  // After the dogs context the question scores -5, -5, -0.5 and -0.5, a mean of -2.75 against -5
  // after the others. That context is kept whole although its 3 tokens pass the budget; with the
  // token filter on, "loudly" goes because it gains nothing. The instruction works alike: "birds"
  // is likely after the last context, giving -3.5.
  const Case cases[] = {
      {"question-aware contexts",
       {{"context", contexts},
        {"question", "why do dogs bark"},
        {"rate", 0.25},
        {"rank_method", "longllmlingua"},
        {"use_token_level_filter", false}},
       "dogs bark loudly"},
      {"then tokens",
       {{"context", contexts}, {"question", "why do dogs bark"}, {"rate", 0.25}, {"rank_method", "longllmlingua"}},
       "dogs bark"},
      // Without regard to the question every context is as surprising, and the first one wins.
      {"perplexity",
       {{"context", contexts}, {"question", "why do dogs bark"}, {"rate", 0.25}, {"use_token_level_filter", false}},
       "cats purr softly"},
      {"sentences",
       {{"context", "Cats purr. Dogs bark loudly. Birds sing."},
        {"question", "dogs"},
        {"rate", 0.3},
        {"rank_method", "longllmlingua"},
        {"use_sentence_level_filter", true},
        {"use_token_level_filter", false}},
       "Dogs bark loudly. "},
      // The instruction conditions the ranking like the question.
      {"instruction",
       {{"context", contexts},
        {"instruction", "talk about birds"},
        {"rate", 0.25},
        {"rank_method", "longllmlingua"},
        {"use_token_level_filter", false}},
       "birds sing"},
  };
  for (const Case& c : cases) EXPECT_EQ(compressed(c.inputs), c.expected) << c.name;
}

TEST_F(PromptCompressorTest, CountsTheTokensBeforeAndAfter) {
  PromptCompressor compressor("repetition", "cpu");
  // "e f" ranks first with a mean surprisal of 5, but its 2 tokens are under the budget of 3, so
  // "a b c d" is kept as well. The token filter then drops "a", a filler, and "f" and "e" as the
  // later equals, which leaves 3.
  const Dict result = compressor.compress_prompt({{"context", List{"a b c d", "e f"}}, {"target_token", 3}});
  EXPECT_EQ(result.at("origin_tokens"), Value(6));
  EXPECT_EQ(result.at("compressed_tokens"), Value(3));
}

// Every case fails while the settings are read, before anything is tokenized or scored.
TEST_F(PromptCompressorTest, RefusesUnknownInputsAndValuesOfTheWrongKind) {
  PromptCompressor compressor("repetition", "cpu");
  auto type_error = [&](Kwargs inputs) {
    return vemo_testing::message_of<vemo_core::TypeError>([&] { compressor.compress_prompt(inputs); });
  };
  auto value_error = [&](Kwargs inputs) {
    return vemo_testing::message_of<vemo_core::ValueError>([&] { compressor.compress_prompt(inputs); });
  };
  EXPECT_EQ(type_error({{"ratio", 0.5}}), "compress_prompt() got an unexpected keyword argument 'ratio'");
  EXPECT_EQ(type_error({{"context", 3}}), "context must be a text or a list of texts, got int");
  EXPECT_EQ(type_error({{"rate", "half"}}), "rate must be a number, got str");
  EXPECT_EQ(type_error({{"use_token_level_filter", 1}}), "use_token_level_filter must be a truth value, got int");
  EXPECT_EQ(value_error({{"rate", 1.5}}), "rate must be between 0 and 1, got 1.5");
  EXPECT_EQ(value_error({{"rank_method", "bm25"}}),
            "Unknown rank method: 'bm25'. Valid options are: llmlingua, longllmlingua");
}

// Splits text as its base does but gives a single value for any number of tokens, to set off the
// length check.
class ShortScorer : public RepetitionScorer {
 public:
  std::vector<double> log_probs(std::span<const std::string>) override { return {-1.0}; }
};

// Needs no fixture, since it registers and removes its own names.
TEST(PromptCompressorLoading, NamesAModelWithoutAScorerAndPassesFactoryErrorsOn) {
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([] { PromptCompressor("no/such-model", "cuda"); }),
            "Could not load the model 'no/such-model': no token scorer is registered under this name.");

  register_scorer("broken", [](const std::string&, const std::string& device) -> std::unique_ptr<TokenScorer> {
    throw vemo_core::RuntimeError("no device " + device);
  });
  EXPECT_EQ(vemo_testing::message_of<vemo_core::RuntimeError>([] { PromptCompressor("broken", "tpu"); }),
            "no device tpu");
  // Registering the name again replaces the throwing factory with one that gives null.
  register_scorer("broken", [](const std::string&, const std::string&) { return std::unique_ptr<TokenScorer>(); });
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([] { PromptCompressor("broken", "cpu"); }),
            "Could not load the model 'broken': its factory made no token scorer.");
  EXPECT_TRUE(unregister_scorer("broken"));
  // The second removal finds nothing and says so.
  EXPECT_FALSE(unregister_scorer("broken"));

  register_scorer("short", [](const std::string&, const std::string&) { return std::make_unique<ShortScorer>(); });
  PromptCompressor compressor("short", "cpu");
  // The context filter is on by default and scores "a b" first, so the two tokens meet the single
  // value there.
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] {
              compressor.compress_prompt({{"context", "a b"}});
            }),
            "The token scorer gave 1 log-probabilities for 2 tokens.");
  unregister_scorer("short");
}

}  // namespace
}  // namespace vemo_prompt_compression
