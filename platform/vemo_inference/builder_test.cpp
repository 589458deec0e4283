/*
 * Exercises the builder from both sides: the real clients it constructs, and the spy that takes
 * its place through the factory seam. The real-client tests cast the result to the concrete class
 * and read back what arrived there, so no request is sent. Refusals are table-driven and compare
 * the exact message. The spy tests rely on scope: a spy receives builds while it is alive, and its
 * end hands them back to whatever was set before. The environment test changes a variable of the
 * whole process and restores it at the end.
 */
#include "vemo_inference/builder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "vemo_core/errors.hpp"
#include "vemo_core/record.hpp"
#include "vemo_inference/anthropic_lm_invoker.hpp"
#include "vemo_inference/google_lm_invoker.hpp"
#include "vemo_inference/testing/lm_invoker_builder_spy.hpp"
#include "vemo_inference/testing/scripted_lm_invoker.hpp"

namespace vemo_inference {
namespace {

using testing::LMInvokerBuilderSpy;
using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::Value;

// A minimal one-field record. Tests that compare schemas by pointer must keep one result and reuse
// it instead of calling this twice.
vemo_core::RecordTypePtr answer_type() {
  return vemo_core::RecordType::define("Answer", {{.name = "route", .kind = vemo_core::FieldKind::Str}});
}

// Covers three ways of naming a model and its key: a text id with a text key through Kwargs, a
// ModelId object with a key mapping, and a text id with positional arguments. In each case the
// provider prefix must be gone from the client's model name, so "google/gemini-2.5-flash" arrives
// as "gemini-2.5-flash".
TEST(BuildLMInvoker, BuildsTheProvidersClient) {
  auto google = build_lm_invoker(Kwargs{{"model_id", "google/gemini-2.5-flash"}, {"credentials", "g-key"}});
  const auto gemini = std::dynamic_pointer_cast<GoogleLMInvoker>(google);
  ASSERT_TRUE(gemini);
  EXPECT_EQ(gemini->model_name(), "gemini-2.5-flash");
  EXPECT_EQ(gemini->api_key(), "g-key");
  EXPECT_EQ(gemini->response_schema(), nullptr);

  const auto schema = answer_type();
  // The ModelId travels as a shared object inside a Value, which takes the branch of the builder
  // that does no text parsing.
  auto structured = build_lm_invoker(Value(std::make_shared<ModelId>(ModelProvider::GOOGLE, "gemini-2.5-pro")),
                                     Dict{{"api_key", "k"}},
                                     Dict{{"response_schema", vemo_core::record_type_value(schema)},
                                          {"max_retries", 3},
                                          {"timeout", 2.5},
                                          {"base_url", "http://127.0.0.1:1/v1beta"}});
  const auto pro = std::dynamic_pointer_cast<GoogleLMInvoker>(structured);
  ASSERT_TRUE(pro);
  EXPECT_EQ(pro->model_name(), "gemini-2.5-pro");
  // This compares pointers, so the client must hold the very record type that was passed in.
  EXPECT_EQ(pro->response_schema(), schema);
  EXPECT_EQ(pro->retry_config().max_retries, 3);
  EXPECT_EQ(pro->retry_config().timeout, 2.5);
  EXPECT_EQ(pro->endpoint().base_url, "http://127.0.0.1:1/v1beta");

  auto claude = std::dynamic_pointer_cast<AnthropicLMInvoker>(
      build_lm_invoker("anthropic/claude-3-7-sonnet-20250219", "a-key", Dict{{"max_tokens", 512}}));
  ASSERT_TRUE(claude);
  EXPECT_EQ(claude->model_name(), "claude-3-7-sonnet-20250219");
  EXPECT_EQ(claude->api_key(), "a-key");
  EXPECT_EQ(claude->max_tokens(), 512);
}

TEST(BuildLMInvoker, TakesTheKeyFromTheEnvironmentWithoutCredentials) {
  const char* outside = std::getenv("GOOGLE_API_KEY");
  // The text is copied at once because the pointer from getenv may no longer be valid after setenv
  // or unsetenv.
  const std::optional<std::string> saved = outside ? std::optional<std::string>(outside) : std::nullopt;
  ::setenv("GOOGLE_API_KEY", "from-env", 1);
  // The key is read while the client is being built, so the variable can be removed again before
  // the assertions look at the client.
  const auto invoker = std::dynamic_pointer_cast<GoogleLMInvoker>(build_lm_invoker("google/gemini-2.5-flash"));
  ::unsetenv("GOOGLE_API_KEY");
  ASSERT_TRUE(invoker);
  EXPECT_EQ(invoker->api_key(), "from-env");
  // With the variable gone the build still succeeds and the key is empty; a missing key is no
  // error at this stage.
  const auto keyless = std::dynamic_pointer_cast<GoogleLMInvoker>(build_lm_invoker("google/gemini-2.5-flash"));
  EXPECT_EQ(keyless->api_key(), "");
  if (saved) ::setenv("GOOGLE_API_KEY", saved->c_str(), 1);
}

// Each row holds one call with the kind and full text of its error. The rows follow the builder's
// stages: the model id, unknown or missing arguments, settings, credentials, and last a schema the
// chosen model refuses. The prefix of a message shows which stage spoke: 'temperature' beside the
// model id is refused by build_lm_invoker(), 'top_k' inside the configuration by
// GoogleLMInvoker().
TEST(BuildLMInvoker, RefusesWhatItCannotBuild) {
  const Value schema = vemo_core::record_type_value(answer_type());
  struct Case {
    Kwargs named;
    std::string error_kind;
    std::string message;
  };
  const Case cases[] = {
      {Kwargs{{"model_id", Value()}}, "ValueError",
       "build_lm_invoker() needs a model_id such as 'google/gemini-2.5-flash', got None"},
      {Kwargs{{"model_id", ""}}, "ValueError",
       "Invalid model id '': expected 'provider/model', such as 'google/gemini-2.5-flash'."},
      {Kwargs{{"model_id", "gemini-2.5-flash"}}, "ValueError",
       "Invalid model id 'gemini-2.5-flash': expected 'provider/model', such as 'google/gemini-2.5-flash'."},
      {Kwargs{{"model_id", "openai/gpt-4o"}}, "ValueError",
       "Unsupported model provider 'openai' in model id 'openai/gpt-4o'; the providers are 'google' and "
       "'anthropic'."},
      {Kwargs{{"model_id", 7}}, "TypeError", "build_lm_invoker() argument 'model_id' must be str or ModelId, not int"},
      {Kwargs{}, "TypeError", "build_lm_invoker() missing required argument: 'model_id'"},
      {Kwargs{{"model_id", "google/gemini-2.5-flash"}, {"temperature", 0.1}}, "TypeError",
       "build_lm_invoker() got an unexpected keyword argument 'temperature'"},
      {Kwargs{{"model_id", "google/gemini-2.5-flash"}, {"config", Dict{{"top_k", 3}}}}, "TypeError",
       "GoogleLMInvoker() got an unexpected keyword argument 'top_k'"},
      {Kwargs{{"model_id", "google/gemini-2.5-flash"}, {"config", Dict{{"response_schema", "Answer"}}}}, "TypeError",
       "GoogleLMInvoker() argument 'response_schema' must be a record type or None, not str"},
      {Kwargs{{"model_id", "google/gemini-2.5-flash"}, {"credentials", Dict{{"key", "k"}}}}, "TypeError",
       "build_lm_invoker() credentials hold an unknown entry 'key'"},
      {Kwargs{{"model_id", "google/gemini-2.5-flash"}, {"credentials", Dict{{"api_key", Value()}}}}, "TypeError",
       "build_lm_invoker() credentials must hold the API key text under 'api_key'"},
      {Kwargs{{"model_id", "google/gemini-2.5-flash"}, {"config", Dict{{"max_retries", -1}}}}, "ValueError",
       "max_retries must be at least 0, got -1"},
      {Kwargs{{"model_id", "anthropic/claude-3-7-sonnet-20250219"}, {"config", Dict{{"response_schema", schema}}}},
       "NotImplementedError", "AnthropicLMInvoker cannot give structured output"},
  };
  for (const Case& c : cases) {
    try {
      build_lm_invoker(c.named);
      // This is reached when nothing was thrown. It records a failure without leaving the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::exception& e) {
      // The kind is compared by name, which lets one table cover several exception classes with a
      // single catch of std::exception.
      EXPECT_EQ(vemo_core::error_kind(e), c.error_kind) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A None schema asks for nothing, which every model honours.
  EXPECT_NO_THROW(build_lm_invoker(
      Kwargs{{"model_id", "anthropic/claude-3-7-sonnet-20250219"}, {"config", Dict{{"response_schema", Value()}}}}));
}

TEST(LMInvokerBuilderSpy, RecordsCallsAsTheyWereMadeAndBuildsDoubles) {
  LMInvokerBuilderSpy spy;
  Dict config{{"response_schema", vemo_core::record_type_value(answer_type())}};
  // The real builder refuses an empty model id, so getting an invoker here shows that the spy
  // records the arguments without parsing them.
  const auto invoker = build_lm_invoker(Kwargs{{"model_id", ""}, {"credentials", Value()}, {"config", config}});
  config.erase("response_schema");  // a caller changing its copy afterwards does not rewrite the record
  build_lm_invoker(Kwargs{{"model_id", "google/x"}, {"config", config}});

  EXPECT_TRUE(std::dynamic_pointer_cast<testing::ScriptedLMInvoker>(invoker));
  const auto calls = spy.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].at("model_id"), Value(""));
  EXPECT_TRUE(calls[0].at("config").as_dict().contains("response_schema"));
  // The second call was made after the erase, so its record lacks the schema while the first
  // record keeps it.
  EXPECT_FALSE(calls[1].at("config").as_dict().contains("response_schema"));
  EXPECT_EQ(spy.built().front(), invoker);
}

// A schema in the configuration must fail during the build, and one set later on a finished double
// must fail too. Both builds count as calls, but the first threw before giving an invoker: two
// calls, one built.
TEST(LMInvokerBuilderSpy, StandsInForAModelWithoutStructuredOutput) {
  LMInvokerBuilderSpy spy(LMInvokerBuilderSpy::without_structured_output());
  const Dict config{{"response_schema", vemo_core::record_type_value(answer_type())}};
  EXPECT_THROW(build_lm_invoker(Kwargs{{"model_id", "google/x"}, {"config", config}}), vemo_core::NotImplementedError);
  const auto invoker = build_lm_invoker(Kwargs{{"model_id", "google/x"}, {"config", Dict()}});
  EXPECT_THROW(invoker->set_response_schema(answer_type()), vemo_core::NotImplementedError);
  EXPECT_EQ(spy.calls().size(), 2u);
  EXPECT_EQ(spy.built().size(), 1u);
}

// The inner spy passes its call on to the real builder, hence a GoogleLMInvoker. When its block
// ends the outer spy is in force again and answers with a scripted double. The outer count of one
// shows that the watched call did not reach it as well.
TEST(LMInvokerBuilderSpy, CanWatchTheRealBuilderAndNests) {
  LMInvokerBuilderSpy outer;
  {
    LMInvokerBuilderSpy watcher(LMInvokerBuilderSpy::real());
    EXPECT_TRUE(std::dynamic_pointer_cast<GoogleLMInvoker>(build_lm_invoker("google/gemini-2.5-flash", "k")));
    EXPECT_EQ(watcher.calls().size(), 1u);
  }
  EXPECT_TRUE(std::dynamic_pointer_cast<testing::ScriptedLMInvoker>(build_lm_invoker("google/gemini-2.5-flash")));
  EXPECT_EQ(outer.calls().size(), 1u);
}

}  // namespace
}  // namespace vemo_inference
