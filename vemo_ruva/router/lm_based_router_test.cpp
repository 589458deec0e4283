/*
 * Drives the router with scripted replies and checks both the route returned and the warnings
 * logged. In the fixture tests a reply is queued first and consumed by the next run. Calls to
 * `_select_route` show the router's own result, while calls to `route` add the base's check
 * against the valid routes. The last two tests work without the fixture: one builds a router from
 * a prompt builder, a scripted invoker and a JSON parser, the other captures the deprecation
 * notice.
 */
#include "vemo_ruva/router/lm_based_router.hpp"

#include <gtest/gtest.h>
#include <asio/error.hpp>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/record.hpp"
#include "vemo_inference/output_parser.hpp"
#include "vemo_inference/prompt_builder.hpp"
#include "vemo_inference/schema.hpp"
#include "vemo_inference/testing/scripted_lm_invoker.hpp"
#include "vemo_inference/testing/scripted_request_processor.hpp"

namespace vemo_ruva::router {
namespace {

using vemo_core::Bytes;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::LogLevel;
using vemo_core::Record;
using vemo_core::Value;
using vemo_inference::Attachment;
using vemo_inference::LMOutput;
using vemo_inference::testing::Scripted;
using vemo_inference::testing::ScriptedLMRequestProcessor;
using vemo_testing::message_of;
using Texts = std::vector<std::string>;

// The function-local static defines the record type on the first call and returns the same one
// afterwards.
const vemo_core::RecordTypePtr& route_choice() {
  static const vemo_core::RecordTypePtr type = vemo_core::RecordType::define(
      "RouteChoice", {{.name = "route", .kind = vemo_core::FieldKind::Str, .nullable = true}});
  return type;
}

// Has no `route` field, so reading the route from such a record raises the `AttributeError` tested
// below.
const vemo_core::RecordTypePtr& other_choice() {
  static const vemo_core::RecordTypePtr type =
      vemo_core::RecordType::define("OtherChoice", {{.name = "answer", .kind = vemo_core::FieldKind::Str}});
  return type;
}

// Wraps a structured output in an `LMOutput`. A dict placed inside is therefore not seen as a
// mapping reply; the router reaches it through the attribute lookup.
Value lm_output(Value structured) { return Value(std::make_shared<LMOutput>("", std::move(structured))); }

// GoogleTest creates a new fixture object for each test, so queued replies and captured log
// records do not carry over from one test to the next.
struct LMRouterTest : ::testing::Test {
  std::shared_ptr<ScriptedLMRequestProcessor> processor = std::make_shared<ScriptedLMRequestProcessor>();
  vemo_testing::LogCapture log{"LMBasedRouter"};

  // The default route "general" is also among the valid routes, without which the base constructor
  // would throw. Routers made here share the fixture's processor and so draw on the same queue of
  // replies.
  LMBasedRouter make(std::string key = std::string(DEFAULT_LM_OUTPUT_KEY)) {
    return {processor, "general", {"general", "billing", "support"}, std::move(key)};
  }
  // Queues the reply before starting the task, since the processor answers from what was pushed.
  // Calling `_select_route` directly leaves out the base's check of the valid routes, which is why
  // a value such as 7 can come back unchanged.
  Value select(LMBasedRouter& router, Value reply, std::optional<RouteSet> filter = std::nullopt) {
    processor->push(Scripted::reply(std::move(reply)));
    return vemo_testing::run(router._select_route("hello", std::move(filter)));
  }
};

TEST_F(LMRouterTest, SendsTextAsThePromptVariableAndBytesAsOneAttachment) {
  LMBasedRouter router = make();
  EXPECT_EQ(select(router, Dict{{"route", "billing"}}), Value("billing"));
  processor->push(Scripted::reply(Dict{{"route", "support"}}));
  // Goes in through `run`, which takes the source by name, so the path from the named argument to
  // the bytes branch is covered too.
  EXPECT_EQ(vemo_testing::run(router.run({{"source", Bytes("\x89PNG\r\n")}})), Value("support"));

  const auto calls = processor->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Value(calls[0].prompt_kwargs), Value(Dict{{"text", "hello"}}));
  // A text request hands over no list at all, which differs from handing over an empty one.
  EXPECT_EQ(calls[0].user_multimodal_contents, std::nullopt);
  EXPECT_TRUE(calls[1].prompt_kwargs.empty());
  // These are ASSERT checks because the lines after them dereference the optional, index the list
  // and use the pointer; an EXPECT would let the test run on into undefined behaviour.
  ASSERT_TRUE(calls[1].user_multimodal_contents.has_value());
  ASSERT_EQ(calls[1].user_multimodal_contents->size(), 1u);
  const auto attachment = (*calls[1].user_multimodal_contents)[0].as<Attachment>();
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(attachment->data(), Bytes("\x89PNG\r\n"));
}

TEST_F(LMRouterTest, ReadsTheRouteFromTheReply) {
  const std::string unexpected = "The LM request processor returned an output that is not a dictionary or LMOutput: ";
  struct Case {
    const char* name;
    std::string key;
    Value reply;
    // Absent and empty filters are separate inputs with the same effect: neither restricts the
    // route.
    std::optional<RouteSet> filter;
    Value route;
    const char* warning;  // null: none
  } cases[] = {
      {"mapping", "route", Dict{{"route", "billing"}, {"why", "money"}}, std::nullopt, "billing", nullptr},
      {"key absent", "route", Dict{{"choice", "billing"}}, std::nullopt, "general", nullptr},
      {"another key", "choice", Dict{{"choice", "support"}}, std::nullopt, "support", nullptr},
      {"another key, only route given", "choice", Dict{{"route", "support"}}, std::nullopt, "general", nullptr},
      {"structured output", "choice", lm_output(Record::create(route_choice(), {{"route", "support"}})), std::nullopt,
       "support", nullptr},
      {"value used unchanged", "route", Dict{{"route", 7}}, std::nullopt, 7, nullptr},
      {"null route", "route", Dict{{"route", Value()}}, std::nullopt, Value(), nullptr},
      {"empty filter is no filter", "route", Dict{{"route", "billing"}}, RouteSet{}, "billing", nullptr},
      {"allowed by the filter", "route", Dict{{"route", "billing"}}, RouteSet{"general", "billing"}, "billing",
       nullptr},
      {"outside the filter", "route", Dict{{"route", "billing"}}, RouteSet{"general", "support"}, "general",
       "The selected route 'billing' is not in the provided route filter: {'general', 'support'}. Falling back to "
       "the default route: general."},
      {"a number outside the filter", "route", Dict{{"route", 3}}, RouteSet{"general"}, "general",
       "The selected route 3 is not in the provided route filter: {'general'}. Falling back to the default route: "
       "general."},
      {"plain text", "route", "billing", std::nullopt, "general",
       "The LM request processor returned an output that is not a dictionary or LMOutput: 'billing'. Falling back "
       "to the default route: general."},
      {"list", "route", List{"billing"}, RouteSet{"general"}, "general",
       "The LM request processor returned an output that is not a dictionary or LMOutput: ['billing']. Falling "
       "back to the default route: general."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is compared as a whole below, so warnings from earlier rows have to be dropped
    // first.
    log.clear();
    // The output key is fixed at construction, so each row needs its own router.
    LMBasedRouter router = make(c.key);
    EXPECT_EQ(select(router, c.reply, c.filter), c.route);
    if (c.warning != nullptr) {
      EXPECT_EQ(log.messages(LogLevel::WARNING), Texts{c.warning});
    } else {
      // Looks at the records without choosing a level, so a message below or above a warning would
      // fail the row as well.
      EXPECT_TRUE(log.records().empty());
    }
  }
}

// Covers errors raised after the request has succeeded, where the router no longer falls back to
// the default route.
TEST_F(LMRouterTest, SomeRepliesRaiseToTheCaller) {
  LMBasedRouter router = make();
  const auto attribute_error = [&](Value reply) {
    return message_of<vemo_core::AttributeError>([&] { select(router, std::move(reply)); });
  };
  EXPECT_EQ(attribute_error(lm_output(Value())), "'NoneType' object has no attribute 'route'");
  EXPECT_EQ(attribute_error(lm_output(Record::create(other_choice(), {{"answer", "x"}}))),
            "'OtherChoice' object has no attribute 'route'");
  // The dict does hold the key "route", but an `LMOutput` is read by attribute, not by key. The
  // same dict as the bare reply would give "billing".
  EXPECT_EQ(attribute_error(lm_output(Dict{{"route", "billing"}})), "'dict' object has no attribute 'route'");

  // A list or mapping route fails the membership test: the filter's here, the valid routes' in `route`.
  EXPECT_EQ(message_of<vemo_core::TypeError>([&] {
              select(router, Dict{{"route", List{"billing"}}}, RouteSet{"general", "billing"});
            }),
            "unhashable type: 'list'");
  // Without a filter `_select_route` returns the mapping as it is, and the error arises afterwards
  // in the base.
  processor->push(Scripted::reply(Dict{{"route", Dict{{"a", 1}}}}));
  EXPECT_EQ(message_of<vemo_core::TypeError>([&] { vemo_testing::run(router.route("hello")); }),
            "unhashable type: 'dict'");
}

// Covers both ways into the fallback: an error raised by the processor and a router that has no
// processor. The warning has the same form in both cases and ends with the text of the error.
TEST_F(LMRouterTest, AFailedRequestFallsBack) {
  const std::string failed =
      "An error occurred while processing the language model request. Falling back to the default route: "
      "general.\nError message: ";
  LMBasedRouter router = make();
  processor->push(Scripted::raise(vemo_core::ConnectionError("service unavailable")));
  EXPECT_EQ(vemo_testing::run(router.route("hello", RouteSet{"general", "billing"})), "general");
  EXPECT_EQ(log.messages(LogLevel::WARNING), Texts{failed + "service unavailable"});

  log.clear();
  // Nothing is queued for this router; the error comes from its own null check before any request
  // is made.
  LMBasedRouter without(nullptr, "general", {"general"});
  EXPECT_EQ(vemo_testing::run(without.route("hello")), "general");
  EXPECT_EQ(log.messages(LogLevel::WARNING), Texts{failed + "'NoneType' object has no attribute 'process'"});
}

TEST_F(LMRouterTest, AFallbackEndsTheSelectionBeforeTheFilterTest) {
  // Called directly with a filter that lacks the default route, a fallback that went on to the filter test would
  // add the filter warning about the default route; a reply mapping without the key does go on to it.
  const std::string filter_warning =
      "The selected route 'general' is not in the provided route filter: {'billing'}. Falling back to the default "
      "route: general.";
  struct Case {
    const char* name;
    Scripted scripted;
    // A borrowed pointer. The last row points into `filter_warning`, which must therefore stay
    // alive and unchanged while the rows run.
    const char* warning;
  } cases[] = {
      {"failed request", Scripted::raise(vemo_core::ConnectionError("refused")),
       "An error occurred while processing the language model request. Falling back to the default route: "
       "general.\nError message: refused"},
      {"unexpected reply", Scripted::reply(Value()),
       "The LM request processor returned an output that is not a dictionary or LMOutput: None. Falling back to "
       "the default route: general."},
      {"key absent", Scripted::reply(Dict{{"choice", "billing"}}), filter_warning.c_str()},
  };
  // The reference is not const because each row's scripted step is moved into the queue; a row can
  // be used only once.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    LMBasedRouter router = make();
    processor->push(std::move(c.scripted));
    EXPECT_EQ(vemo_testing::run(router._select_route("hello", RouteSet{"billing"})), Value("general"));
    // Exactly one warning is expected in each row. An absent key logs nothing by itself, so in the
    // last row the single message is the one from the filter test.
    EXPECT_EQ(log.messages(LogLevel::WARNING), Texts{c.warning});
  }
}

// The scripted error carries `operation_aborted`, which the router recognises as a cancellation.
// It has to come out with its own type and leave no fallback warning behind.
TEST_F(LMRouterTest, ACancellationIsNotCaught) {
  LMBasedRouter router = make();
  processor->push(Scripted::raise(std::system_error(asio::error::operation_aborted)));
  EXPECT_THROW(vemo_testing::run(router.route("hello")), std::system_error);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(LMRouterTest, BaseChecksStillApply) {
  // The base constructor throws because 'x' is not in {'general'}, so no router exists and no
  // request is sent.
  EXPECT_EQ(message_of<vemo_core::ValueError>([&] { LMBasedRouter(processor, "x", {"general"}); }),
            "The provided default route 'x' is not in the valid routes: {'general'}.");
  // A route that passes the filter but is no valid route is the base's to replace.
  LMBasedRouter router = make();
  processor->push(Scripted::reply(Dict{{"route", "elsewhere"}}));
  EXPECT_EQ(vemo_testing::run(router.route("hello")), "general");
  // The one warning is the base's, since without a filter `_select_route` passes "elsewhere" on
  // silently. The message lists the routes alphabetically, not in the order in which `make` gives
  // them.
  EXPECT_EQ(log.messages(LogLevel::WARNING),
            Texts{"The selected route 'elsewhere' is not in the valid routes: {'billing', 'general', 'support'}. "
                  "Falling back to the default route: general."});
}

// Follows a source through prompt building, the scripted invoker and JSON parsing to the route,
// then checks which errors a wrong set of further arguments gives.
TEST(LMBasedRouter, FromLMComponentsBuildsTheRequestProcessor) {
  // The replies are consumed in this order: the first wraps its JSON in a fenced block and the
  // second is bare, so the parser has to accept both forms.
  auto invoker = std::make_shared<vemo_inference::testing::ScriptedLMInvoker>(std::vector<Scripted>{
      Scripted::reply("```json\n{\"route\": \"billing\"}\n```"), Scripted::reply("{\"route\": \"support\"}")});
  // An image comes without the "text" variable, which then takes its default.
  auto builder = std::make_shared<vemo_inference::PromptBuilder>(
      "Pick a route.", "Route this: {text}", vemo_core::Kwargs{{"key_defaults", Dict{{"text", "(image)"}}}});
  auto parser = std::make_shared<vemo_inference::JSONOutputParser>();
  const auto router = LMBasedRouter::from_lm_components(
      builder, invoker, parser,
      {{"default_route", "general"}, {"valid_routes", vemo_core::Set{"general", "billing", "support"}}});
  EXPECT_EQ(router->lm_output_key(), "route");
  // Compares pointers: the processor must hold this very builder, not an equal one.
  EXPECT_EQ(router->lm_request_processor()->prompt_builder(), builder);
  EXPECT_EQ(vemo_testing::run(router->run({{"source", "I was charged twice"}})), Value("billing"));
  EXPECT_EQ(vemo_testing::run(router->run({{"source", Bytes("\xff\xd8\xff")}})), Value("support"));
  const auto calls = invoker->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text(), "Route this: I was charged twice");
  EXPECT_EQ(calls[1].text(), "Route this: (image)");
  ASSERT_EQ(calls[1].media().size(), 1u);
  EXPECT_EQ(calls[1].media()[0].as<Attachment>()->data(), Bytes("\xff\xd8\xff"));

  // The rows fail at different steps: the first two while `from_kwargs` reads its arguments, the
  // third in its final check for unknown names, and the last on merging. The last row lacks both
  // route arguments as well, yet the duplicate is what gets reported, so merging comes before
  // reading.
  struct Case {
    vemo_core::Kwargs further;
    const char* message;
  } cases[] = {
      {{{"default_route", "general"}}, "LMBasedRouter() missing required argument: 'valid_routes'"},
      {{{"default_route", "general"}, {"valid_routes", List{"general"}}},
       "LMBasedRouter() argument 'valid_routes' must be set, not list"},
      {{{"default_route", "general"}, {"valid_routes", vemo_core::Set{"general"}}, {"colour", "red"}},
       "LMBasedRouter() got an unexpected keyword argument 'colour'"},
      {{{"lm_request_processor", Value()}},
       "LMBasedRouter() got multiple values for keyword argument "
       "'lm_request_processor'"},
  };
  for (const Case& c : cases) {
    // Both scripted replies are used up by now, which does not matter because each row fails
    // before a request could be made.
    EXPECT_EQ(message_of<vemo_core::TypeError>(
                  [&] { LMBasedRouter::from_lm_components(builder, invoker, parser, c.further); }),
              c.message);
  }
}

TEST(LMBasedRouter, ConstructorIsDeprecated) {
  // Other tests in the same process may already have built this router, so the record of notices
  // is reset for this test to see one regardless of test order.
  vemo_core::reset_deprecation_notices();
  // Has to exist before the construction below, or the notice would be missed.
  vemo_testing::WarningCapture warnings;
  // The null processor causes no error here, because it is looked at only when a route is
  // selected.
  LMBasedRouter(nullptr, "a", {"a"});
  EXPECT_EQ(
      warnings.messages("DeprecationWarning"),
      Texts{"LMBasedRouter is deprecated as of 0.8 and will be removed in 0.9. " + std::string(DEPRECATION_MESSAGE)});
}

}  // namespace
}  // namespace vemo_ruva::router
