/*
 * Tests the compressor both with and without the prompt-compression layer, the build flag choosing
 * which part is compiled. With the layer, the fixture registers a scorer named "flat" that needs
 * no real model, so some tests run the true layer end to end. Others swap in a recording layer
 * after construction, to see the exact inputs of a call and to choose the reply. The first test
 * marks the package absent and holds in either build.
 */
#include "vemo_ruva/context_manipulator/compressor/llmlingua_compressor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/optional_package.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"

#ifdef VEMO_WITH_PROMPT_COMPRESSION
#include "vemo_prompt_compression/prompt_compressor.hpp"
#endif

namespace vemo_ruva::context_manipulator::compressor {
namespace {

using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Value;

TEST(LLMLinguaCompressor, WithoutTheLayerTheConstructorRaisesImportError) {
  // The mark lasts for this scope and makes the package check fail, so the constructor throws
  // before it tries to load a model.
  vemo_testing::ScopedOptionalPackage absent("prompt_compression", false);
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ImportError>([] { LLMLinguaCompressor(); }),
            "Package 'prompt_compression' is not available. Rebuild vemo_ruva with "
            "-DVEMO_WITH_PROMPT_COMPRESSION=ON (extra: prompt_compression).");
}

#ifdef VEMO_WITH_PROMPT_COMPRESSION

// Every token equally likely, so the compressor keeps the first ones.
class FlatScorer : public vemo_prompt_compression::TokenScorer {
 public:
  // Cuts before each space, so a token keeps its leading space: "a b c d" gives "a", " b", " c"
  // and " d", and joining them restores the text.
  std::vector<std::string> tokenize(std::string_view text) override {
    std::vector<std::string> tokens;
    for (std::size_t start = 0; start < text.size();) {
      // The search starts one past `start`, because a token may itself begin with a space; finding
      // that one again would give an empty token and an endless loop.
      const std::size_t end = text.find(' ', start + 1);
      tokens.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
      start = end == std::string_view::npos ? text.size() : end;
    }
    return tokens;
  }
  // One equal value per token, so no token stands out from the others.
  std::vector<double> log_probs(std::span<const std::string> tokens) override {
    return std::vector<double>(tokens.size(), -1.0);
  }
};

// Sees the named inputs of each call and answers with a reply of the test's choice.
class RecordingCompressor : public vemo_prompt_compression::PromptCompressor {
 public:
  // The base constructor loads the scorer called "flat", so the fixture must have registered it
  // before one of these is made.
  explicit RecordingCompressor(Dict reply_) : PromptCompressor("flat", "cpu"), reply(std::move(reply_)) {}
  Dict compress_prompt(const Kwargs& inputs) override {
    calls.push_back(inputs);
    return reply;
  }
  std::vector<Kwargs> calls;
  Dict reply;
};

class LLMLinguaCompressorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory captures the fixture by `this` to count loads, so it must not stay registered
    // after the test; `TearDown` removes it.
    vemo_prompt_compression::register_scorer("flat", [this](const std::string& model, const std::string& device) {
      loads.push_back(model + "@" + device);
      return std::make_unique<FlatScorer>();
    });
  }
  void TearDown() override { vemo_prompt_compression::unregister_scorer("flat"); }

  // A compressor whose layer records its inputs; the settings are those of the constructor's defaults.
  std::pair<std::unique_ptr<LLMLinguaCompressor>, RecordingCompressor*> recording(Dict reply = Dict{
                                                                                      {"compressed_prompt", "short"}}) {
    // The compressor is first built with the real layer, since its constructor always loads one;
    // the recording layer then replaces it.
    auto compressor = std::make_unique<LLMLinguaCompressor>("flat", "cpu");
    auto layer = std::make_unique<RecordingCompressor>(std::move(reply));
    // Taken before the move. The compressor owns the layer, so this pointer is good only while the
    // first half of the returned pair lives.
    RecordingCompressor* seen = layer.get();
    compressor->compressor = std::move(layer);
    return {std::move(compressor), seen};
  }

  std::vector<std::string> loads;
};

TEST_F(LLMLinguaCompressorTest, LoadsTheModelOnceAndCompressesThroughRun) {
  LLMLinguaCompressor compressor("flat", "cpu");
  EXPECT_EQ(loads, std::vector<std::string>{"flat@cpu"});
  const Value first = vemo_testing::run(compressor.run({{"context", "a b c d"}, {"query", "q"}}));
  // The default rate of 0.5 keeps two of the four tokens, "a" and " b", which join to "a b".
  EXPECT_EQ(first, Value("a b"));
  // A second call, this time straight to `compress`; the load count below shows that the model is
  // reused.
  vemo_testing::run(compressor.compress("a b", "q"));
  EXPECT_EQ(loads.size(), 1u);
}

TEST_F(LLMLinguaCompressorTest, AModelWithoutAScorerIsTheLayersLoadError) {
  // The default model name is used here, and the fixture registers only "flat".
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([] { LLMLinguaCompressor(); }),
            "Could not load the model 'NousResearch/Llama-2-7b-hf': no token scorer is registered under this name.");
}

TEST_F(LLMLinguaCompressorTest, WarnsOnceForARankMethodOtherThanTheRecommendedOne) {
  // Forgets notices already given by earlier tests, so the first construction below warns about
  // the deprecation again.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  LLMLinguaCompressor recommended("flat", "cpu");
  EXPECT_TRUE(warnings.messages("UserWarning").empty());
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            std::vector<std::string>{"LLMLinguaCompressor is deprecated as of 0.8 and will be removed in 0.9. " +
                                     std::string(DEPRECATION_MESSAGE)});
  // Differs from the recommended name in letter case alone, which is enough for the warning.
  LLMLinguaCompressor other("flat", "cpu", 0.5, -1, false, true, true, "LongLLMLingua");
  EXPECT_EQ(warnings.messages("UserWarning"),
            std::vector<std::string>{"Using 'LongLLMLingua' instead of the recommended 'longllmlingua' method. This "
                                     "may affect performance for longer contexts."});
  // The rank method is changed through the options of one call, and the count of user warnings
  // stays at one.
  vemo_testing::run(recommended.compress("a", "q", Value(), Dict{{"rank_method", "llmlingua"}}));
  EXPECT_EQ(warnings.messages("UserWarning").size(), 1u) << "only the constructor warns";
}

TEST_F(LLMLinguaCompressorTest, HandsTheLayerItsInputsWithOptionsOverridingTheFields) {
  // The constructor's defaults, position by position with `keys`: index 0 is the rate 0.5, index 5
  // the rank method.
  const Value fields[] = {0.5, -1, false, true, true, "longllmlingua"};
  const char* keys[] = {
      "rate",       "target_token", "use_sentence_level_filter", "use_context_level_filter", "use_token_level_filter",
      "rank_method"};
  struct Case {
    const char* name;
    Value instruction;
    Value options;
    int overridden;  // index into `keys`, or -1
    Value expected;
  };
  const Case cases[] = {
      {"no options", Value(), Value(), -1, {}},
      {"empty options", "", Dict(), -1, {}},
      {"rate alone", Value(), Dict{{"rate", 0.2}}, 0, 0.2},
      {"unknown key", Value(), Dict{{"ratio", 0.2}}, -1, {}},
      {"None stays None", Value(), Dict{{"target_token", Value()}}, 1, Value()},
      {"rank method", Value(), Dict{{"rank_method", "llmlingua"}}, 5, "llmlingua"},
  };
  for (const Case& c : cases) {
    auto [compressor, layer] = recording();
    // The call gets its own copy of the mapping, so any change made to it would show up against
    // `c.options` in the last check of the loop.
    const Value options = c.options.is_dict() ? Value(c.options.as_dict().copy()) : c.options;
    EXPECT_EQ(vemo_testing::run(compressor->compress(" ctx ", "q?", c.instruction, options)), "short") << c.name;
    ASSERT_EQ(layer->calls.size(), 1u);
    const Kwargs& inputs = layer->calls[0];
    std::vector<std::string> names;
    for (const auto& [name, value] : inputs) names.push_back(name);
    // Compares the names as a list, so their order counts, and an unknown option such as "ratio"
    // would show up as an extra name.
    EXPECT_EQ(names, (std::vector<std::string>{"context", "question", "instruction", "rate", "target_token",
                                               "use_sentence_level_filter", "use_context_level_filter",
                                               "use_token_level_filter", "rank_method"}));
    EXPECT_EQ(inputs.at("context"), Value(List{" ctx "})) << c.name;
    EXPECT_EQ(inputs.at("question"), Value("q?"));
    EXPECT_EQ(inputs.at("instruction"), Value(""));
    for (int i = 0; i < 6; ++i) {
      // For "rate alone" the value at index 0 must be 0.2 and the other five must still be the
      // defaults, so options override one by one.
      EXPECT_EQ(inputs.at(keys[i]), i == c.overridden ? c.expected : fields[i]) << c.name << " " << keys[i];
    }
    EXPECT_EQ(options, c.options) << "the caller's options are unchanged";
  }
  auto [compressor, layer] = recording();
  // The cases above give None or "" and expect ""; a real instruction must arrive unchanged.
  vemo_testing::run(compressor->compress("c", "q", "Answer briefly."));
  EXPECT_EQ(layer->calls[0].at("instruction"), Value("Answer briefly."));
}

TEST_F(LLMLinguaCompressorTest, OptionsThatAreNoMappingAreRefused) {
  auto [compressor, layer] = recording();
  // The init-capture gives the lambda an ordinary reference, because some compilers refuse to
  // capture a structured binding directly.
  EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>(
                [&, &compressor = compressor] { vemo_testing::run(compressor->compress("c", "q", Value(), List{1})); }),
            "The options must be a mapping, got list");
  EXPECT_EQ(vemo_testing::run(compressor->compress("c", "q", Value(), List())), "short") << "empty counts as none";
}

TEST_F(LLMLinguaCompressorTest, ReadsTheCompressedPrompt) {
  // A reply without the key and a reply holding None fail with the same message.
  for (const Dict& reply : {Dict(), Dict{{"compressed_prompt", Value()}}}) {
    auto [compressor, layer] = recording(reply);
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>(
                  [&, &compressor = compressor] { vemo_testing::run(compressor->compress("c", "q")); }),
              "Failed to compress the context");
  }
  // An empty text is still a text, so it is a result and not a failure.
  auto [compressor, layer] = recording(Dict{{"compressed_prompt", ""}});
  EXPECT_EQ(vemo_testing::run(compressor->compress("c", "q")), "");
}

TEST_F(LLMLinguaCompressorTest, TheLayersErrorsReachTheCaller) {
  // The constructor accepts the unknown rank method with no more than a warning; the layer refuses
  // it once `compress` is called.
  LLMLinguaCompressor compressor("flat", "cpu", 0.5, -1, false, true, true, "bm25");
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { vemo_testing::run(compressor.compress("c", "q")); }),
            "Unknown rank method: 'bm25'. Valid options are: llmlingua, longllmlingua");
}

#else

TEST(LLMLinguaCompressor, ALayerMarkedPresentButNotBuiltFailsToLoad) {
  // The mark lets the package check pass, so the error now comes from `load_compressor`, with a
  // message that differs from the absent case.
  vemo_testing::ScopedOptionalPackage present("prompt_compression", true);
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ImportError>([] { LLMLinguaCompressor(); }),
            "The prompt-compression layer is not compiled into this build.");
}

#endif  // VEMO_WITH_PROMPT_COMPRESSION

}  // namespace
}  // namespace vemo_ruva::context_manipulator::compressor
