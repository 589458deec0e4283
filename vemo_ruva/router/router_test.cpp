/*
 * Pins the behaviour that concrete routers inherit from the base, using a scripted router that
 * returns a preset answer and records each selection request. Tests enter either through `run`,
 * which checks the named inputs, or through `route`, which checks only the filter, and so show
 * which layer refuses what. The recorded calls tell whether a request got as far as the selection,
 * and the log capture tells whether a warning was issued. Error and warning texts are compared in
 * full, so rewording a message in the base means changing it here as well.
 */
#include "vemo_ruva/router/router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_ruva::router {
namespace {

using vemo_core::Bytes;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::LogLevel;
using vemo_core::Set;
using vemo_core::Task;
using vemo_core::Value;
using vemo_core::ValueError;
using vemo_testing::message_of;

// Answers a fixed value and writes down what it was asked.
class ScriptedRouter : public BaseRouter {
 public:
  // "billing" is valid in the shared fixture but is not its default, so a result of "billing"
  // proves the answer was used and "general" proves a fallback.
  ScriptedRouter(std::string default_route, RouteSet valid_routes, Value answer = "billing")
      : BaseRouter(std::move(default_route), std::move(valid_routes)), answer(std::move(answer)) {}

  // Public and mutable, so a test can change the answer between calls on the same router.
  Value answer;
  std::vector<std::pair<RouteSource, std::optional<RouteSet>>> calls;

  Task<Value> _select_route(RouteSource source, std::optional<RouteSet> route_filter) override {
    // The arguments are recorded when the coroutine body runs, so an empty `calls` means that the
    // selection was never started.
    calls.emplace_back(std::move(source), std::move(route_filter));
    co_return answer;
  }
};

// Only defers to the base's own selection.
class DeferringRouter : public BaseRouter {
 public:
  // The override is required although it adds nothing: the base function is pure virtual even
  // though it has a body, so a class without an override could not be instantiated.
  DeferringRouter() : BaseRouter("a", {"a"}) {}
  Task<Value> _select_route(RouteSource source, std::optional<RouteSet> route_filter) override {
    // Hands back the base's task without awaiting it; the exception surfaces when `route` awaits
    // that task.
    return BaseRouter::_select_route(std::move(source), std::move(route_filter));
  }
};

constexpr const char* BOTH =
    "The input arguments `source` and `text` are mutually exclusive. Please provide only `source`. Support for "
    "`text` will be removed soon.";
constexpr const char* NEITHER = "Please provide `source` for the router to work.";
constexpr const char* NOT_A_SOURCE =
    "The input kwargs for router must include a non-empty `source` key of type `str | bytes`.";
constexpr const char* NOT_A_FILTER = "The `route_filter` must be a set of strings.";
constexpr const char* TEXT_DEPRECATED =
    "`text` parameter is deprecated and will be removed. Please use `source` parameter instead.";

struct BaseRouterTest : ::testing::Test {
  ScriptedRouter router{"general", {"general", "billing", "support"}};
  // The name must equal the concrete class name, because `logger()` derives the logger's name from
  // it.
  vemo_testing::LogCapture log{"ScriptedRouter"};

  Value run(Kwargs inputs) { return vemo_testing::run(router.run(std::move(inputs))); }
  std::string run_error(Kwargs inputs) {
    // `message_of` gives the text of the expected `ValueError`, so the tables can compare messages
    // as plain strings.
    return message_of<ValueError>([&] { run(std::move(inputs)); });
  }
};

TEST(BaseRouter, ConstructorRequiresTheDefaultAmongTheValidRoutes) {
  EXPECT_EQ(message_of<ValueError>([] {
              ScriptedRouter("x", {"a", "b"});
            }),
            "The provided default route 'x' is not in the valid routes: {'a', 'b'}.");
  // Covers two display forms at once: a name with an apostrophe switches to double quotes, and an
  // empty set reads set() and not {}.
  EXPECT_EQ(message_of<ValueError>([] { ScriptedRouter("it's", {}); }),
            "The provided default route \"it's\" is not in the valid routes: set().");
  const ScriptedRouter router("a", {"a", "b"});
  EXPECT_EQ(router.default_route(), "a");
  EXPECT_EQ(router.valid_routes(), (RouteSet{"a", "b"}));
  // The name is that of the derived class, which works because the logger is fetched after
  // construction has finished.
  EXPECT_EQ(router.logger()->name(), "ScriptedRouter");
}

// The rows follow the order of the checks: both given, none given, unusable type or blank, then
// the filter. Rows that break two rules fix the precedence, such as a blank source next to a text,
// where the clash is reported and not the blankness.
TEST_F(BaseRouterTest, RunChecksItsNamedInputsInOrder) {
  struct Case {
    const char* name;
    Kwargs inputs;
    const char* message;  // null: the run routes
    // Independent of `message`: a run can warn about `text` and still fail on a later check.
    bool warned;
  } cases[] = {
      {"both given", {{"source", "a"}, {"text", "b"}}, BOTH, false},
      {"blank source and a text", {{"source", "   "}, {"text", "b"}}, BOTH, false},
      {"nothing", {}, NEITHER, false},
      {"null source", {{"source", Value()}}, NEITHER, false},
      {"empty source", {{"source", ""}}, NEITHER, false},
      {"empty bytes", {{"source", Bytes("")}}, NEITHER, false},
      {"zero", {{"source", 0}}, NEITHER, false},
      {"empty source and empty text", {{"source", ""}, {"text", Value()}}, NEITHER, false},
      {"blank source", {{"source", " \t\n"}}, NOT_A_SOURCE, false},
      {"unicode blank source", {{"source", "\u3000\u2003"}}, NOT_A_SOURCE, false},
      {"number source", {{"source", 7}}, NOT_A_SOURCE, false},
      {"list source", {{"source", List{"a"}}}, NOT_A_SOURCE, false},
      {"blank text warns first", {{"text", "  "}}, NOT_A_SOURCE, true},
      {"null filter", {{"source", "a"}, {"route_filter", Value()}}, NOT_A_FILTER, false},
      {"list filter", {{"source", "a"}, {"route_filter", List{"billing"}}}, NOT_A_FILTER, false},
      {"filter with a number", {{"source", "a"}, {"route_filter", Set{"general", 1}}}, NOT_A_FILTER, false},
      {"text, then a bad filter", {{"text", "a"}, {"route_filter", List{}}}, NOT_A_FILTER, true},
      {"source with empty text", {{"source", "a"}, {"text", ""}}, nullptr, false},
      {"source with null text", {{"source", "a"}, {"text", Value()}}, nullptr, false},
      {"text with empty source", {{"source", ""}, {"text", "b"}}, nullptr, true},
      {"bytes", {{"source", Bytes("\x89PNG")}}, nullptr, false},
      {"empty filter", {{"source", "a"}, {"route_filter", Set{}}}, nullptr, false},
      {"other inputs ignored", {{"source", "a"}, {"event_emitter", 3}}, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Router and log are shared by all rows, so both are cleared to keep one row's records out of
    // the next.
    log.clear();
    router.calls.clear();
    if (c.message != nullptr) {
      EXPECT_EQ(run_error(c.inputs), c.message);
      // An input error must stop the run before any selection is made.
      EXPECT_TRUE(router.calls.empty());
    } else {
      EXPECT_EQ(run(c.inputs), Value("billing"));
      ASSERT_EQ(router.calls.size(), 1u);
    }
    // Checked for failing rows too. With both inputs given no warning is expected, since the clash
    // is raised before the warning is logged.
    EXPECT_EQ(log.contains(LogLevel::WARNING, TEXT_DEPRECATED), c.warned);
  }
}

TEST_F(BaseRouterTest, RunHandsOnTheSourceAndTheFilterAsGiven) {
  // The empty source counts as not given, so the text takes its place without a clash.
  run({{"source", ""}, {"text", "from text"}});
  run({{"source", Bytes("\x01")}, {"route_filter", Set{"general", "billing"}}});
  run({{"source", "x"}, {"route_filter", Set{}}});
  ASSERT_EQ(router.calls.size(), 3u);
  // Wrapped in `std::string` so that the variant holds the text alternative, and not bytes of
  // equal content.
  EXPECT_EQ(router.calls[0].first, RouteSource(std::string("from text")));
  EXPECT_EQ(router.calls[0].second, std::nullopt);
  EXPECT_EQ(router.calls[1].first, RouteSource(Bytes("\x01")));
  EXPECT_EQ(router.calls[1].second, (RouteSet{"billing", "general"}));
  // An empty filter reaches the selection as an empty set, not as no filter.
  EXPECT_EQ(router.calls[2].second, RouteSet{});
}

// Calls `route` directly, which shows that the filter rules also hold for callers that bypass the
// named inputs.
TEST_F(BaseRouterTest, RouteValidatesTheFilterBeforeSelecting) {
  struct Case {
    std::optional<RouteSet> filter;
    const char* message;  // null: passes
  } cases[] = {
      {std::nullopt, nullptr},
      {RouteSet{}, nullptr},
      {RouteSet{"general"}, nullptr},
      {RouteSet{"general", "support"}, nullptr},
      // Invalid routes are reported before the missing default route.
      {RouteSet{"x", "billing", "y"}, "The provided route filter contains invalid routes: ['x', 'y']."},
      {RouteSet{"billing"}, "If a route filter is provided, the default route must be included in the filter."},
  };
  for (const Case& c : cases) {
    router.calls.clear();
    const std::string message = message_of<ValueError>([&] { vemo_testing::run(router.route("hello", c.filter)); });
    // "<no error>" is what `message_of` yields when nothing is thrown, which lets passing and
    // failing rows share one comparison.
    EXPECT_EQ(message, c.message != nullptr ? c.message : "<no error>");
    // One recorded call for a filter that passes and none for one that fails, so validation
    // precedes selection.
    EXPECT_EQ(router.calls.size(), c.message != nullptr ? 0u : 1u);
  }
}

// The filter passed below leaves out "support", yet the first row expects "support" back without a
// warning. The bytes row shows that b'general' does not count as the text 'general', even though
// the fallback happens to return that same name.
TEST_F(BaseRouterTest, SelectionsOutsideTheValidRoutesFallBackWithAWarning) {
  struct Case {
    Value answer;
    std::string expected;
    const char* warning;  // null: none
  } cases[] = {
      {"support", "support", nullptr},
      {"elsewhere", "general",
       "The selected route 'elsewhere' is not in the valid routes: {'billing', 'general', 'support'}. Falling back to "
       "the default route: general."},
      {Value(), "general",
       "The selected route None is not in the valid routes: {'billing', 'general', 'support'}. Falling back to the "
       "default route: general."},
      {Bytes("general"), "general",
       "The selected route b'general' is not in the valid routes: {'billing', 'general', 'support'}. Falling back to "
       "the default route: general."},
  };
  for (const Case& c : cases) {
    log.clear();
    router.answer = c.answer;
    // The route filter is not the base's business: a valid route outside it comes back unchanged.
    EXPECT_EQ(vemo_testing::run(router.route("hi", RouteSet{"general", "billing"})), c.expected);
    if (c.warning != nullptr) {
      // Comparing the whole list also requires that exactly one warning is logged per fallback.
      EXPECT_EQ(log.messages(LogLevel::WARNING), std::vector<std::string>{c.warning});
    } else {
      EXPECT_TRUE(log.records().empty());
    }
  }
  // A list cannot be hashed, so the membership test raises and the caller sees the error instead
  // of the default route.
  router.answer = List{"general"};
  EXPECT_EQ(message_of<vemo_core::TypeError>([&] { vemo_testing::run(router.route("hi")); }),
            "unhashable type: 'list'");
}

// Both sources would be refused by `run`: "   " as blank and empty bytes as not given. Called
// directly, `route` passes them on to the selection.
TEST_F(BaseRouterTest, RouteDoesNotTestTheSource) {
  EXPECT_EQ(vemo_testing::run(router.route("   ")), "billing");
  EXPECT_EQ(vemo_testing::run(router.route(Bytes(""))), "billing");
}

TEST_F(BaseRouterTest, EventTexts) {
  EXPECT_EQ(router._format_input_event({{"source", "hello"}}),
            "[Start 'ScriptedRouter'] Routing input source: 'hello'");
  // The start text reads only "source", so a run that uses the deprecated `text` is announced with
  // None.
  EXPECT_EQ(router._format_input_event({{"text", "hello"}}), "[Start 'ScriptedRouter'] Routing input source: None");
  EXPECT_EQ(router._format_input_event({{"source", Bytes("\x89P")}}),
            "[Start 'ScriptedRouter'] Routing input source: b'\\x89P'");
  EXPECT_EQ(router._format_output_event("billing"),
            "[Finished 'ScriptedRouter'] Successfully selected route: 'billing'");
}

TEST(BaseRouter, TheBaseSelectionIsNotImplemented) {
  DeferringRouter router;
  // The expected empty string is the exception's own message; had nothing been thrown, the result
  // would be "<no error>".
  EXPECT_EQ(message_of<vemo_core::NotImplementedError>([&] { vemo_testing::run(router.route("x")); }), "");
}

}  // namespace
}  // namespace vemo_ruva::router
