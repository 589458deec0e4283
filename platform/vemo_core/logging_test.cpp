/*
 * Checks how messages are formatted, filtered by level and delivered to handlers, and how
 * LogCapture records them. A record must pass the logger's effective level; it then goes to the
 * logger's own handlers and, while the propagation flag is set, to those of the default logger.
 * Loggers are found by name and shared across the process, so the tests use names of their own,
 * turn propagation off where the default logger should stay out of it, and put the default
 * logger's level back after changing it.
 */
#include "vemo_core/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vemo_testing/log_capture.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_core {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using vemo_testing::LogCapture;
using Lines = std::vector<std::string>;

// A temporary manager is enough, because every manager hands out the same logger for the same
// name.
LoggerPtr logger_named(std::string_view name) { return LoggerManager().get_logger(name); }

// An object whose text forms fail, counting how often they were asked for.
class Unprintable : public Object {
 public:
  std::string str() const override { return fail(); }
  std::string repr() const override { return fail(); }
  // Mutable because the text forms are const but still have to count.
  mutable int calls = 0;

 private:
  std::string fail() const {
    // Counted before the throw, so that a failed attempt shows up in the tests.
    ++calls;
    throw ValueError("cannot show");
  }
};

// Keeps only the message text, in order of arrival. The inherited constructors let a test give the
// handler a level of its own.
class Recorder : public Handler {
 public:
  using Handler::Handler;
  void emit(const LogRecord& record) override { messages.push_back(record.message); }
  std::vector<std::string> messages;
};

// Puts a logger's level and propagation flag back after a test changed them, so tests can run again
// (--gtest_repeat) in one process.
class LoggerGuard {
 public:
  explicit LoggerGuard(LoggerPtr logger) : logger_(std::move(logger)) {}
  ~LoggerGuard() {
    logger_->set_level(level_);
    logger_->set_propagate(propagate_);
  }

 private:
  // Must stay the first member: members are initialized in declaration order, and the two below
  // read their starting values through this pointer.
  LoggerPtr logger_;
  LogLevel level_ = logger_->level();
  bool propagate_ = logger_->propagate();
};

// A logger that no run of a test has used yet, for tests that change what cannot be put back (a shared list).
LoggerPtr unused_logger(std::string_view name) {
  // One counter serves all names, so the numbers run on across calls: "a" then "b" gives "a_1" and
  // "b_2", and a repeated run goes on with 3.
  static int made = 0;
  return logger_named(std::string(name) + "_" + std::to_string(++made));
}

// Formatting is all or nothing: "%s and %s" with one argument stays as it is, not half filled.
// Numbers under %d are cut toward zero, so -3.9 gives "-3" and -0.5 gives "0" without a sign, and
// 1e20, too large for 64 bits, is still written out in full. An argument that throws while being
// shown also leaves the format text.
TEST(FormatLogMessage, FillsTheDirectivesOrKeepsTheFormatText) {
  auto unprintable = std::make_shared<Unprintable>();
  struct Case {
    const char* fmt;
    std::vector<Value> args;
    const char* message;
  } cases[] = {
      {"Route: %s", {"a"}, "Route: a"},
      {"Route %r chosen", {"a"}, "Route 'a' chosen"},
      {"%s and %r", {List{1, "x"}, Value()}, "[1, 'x'] and None"},
      {"%s %s", {1.5, true}, "1.5 True"},
      {"%d items", {7}, "7 items"},
      {"%d", {true}, "1"},
      {"%d", {3.9}, "3"},
      {"%d", {-3.9}, "-3"},
      {"%d", {-0.5}, "0"},
      {"%d", {1e20}, "100000000000000000000"},
      {"100%% of %s", {"x"}, "100% of x"},
      // Mismatches leave the format text as the message.
      {"%d", {"7"}, "%d"},
      {"%d", {std::nan("")}, "%d"},
      {"%s and %s", {"a"}, "%s and %s"},
      {"%s", {"a", "b"}, "%s"},
      {"no directive", {"a"}, "no directive"},
      {"%f", {1.5}, "%f"},
      {"%5s", {"a"}, "%5s"},
      {"%(name)s", {Dict{{"name", "a"}}}, "%(name)s"},
      {"trailing %", {"a"}, "trailing %"},
      {"%s", {unprintable}, "%s"},
      {"shown as %r", {unprintable}, "shown as %r"},
      // Without arguments the text is a finished one, percent signs and all.
      {"100%% done, %s", {}, "100%% done, %s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_message(c.fmt, c.args), c.message) << c.fmt;
}

TEST(Logger, FormatsNothingBelowItsLevel) {
  auto unprintable = std::make_shared<Unprintable>();
  LogCapture capture("FilteringLogger");
  auto logger = logger_named("FilteringLogger");
  logger->set_propagate(false);
  // Set after the capture begins, because a capture lowers the logger to DEBUG and would otherwise
  // let the two records below through.
  logger->set_level(LogLevel::WARNING);

  logger->debug("%s", unprintable);
  logger->info("%r", unprintable);
  // No calls at all shows that the level is checked before any argument is turned into text.
  EXPECT_EQ(unprintable->calls, 0);
  EXPECT_THAT(capture.records(), IsEmpty());

  logger->warning("Cannot show %s.", unprintable);
  // The text form is asked for once and throws, and the record is still delivered with its format
  // text.
  EXPECT_EQ(unprintable->calls, 1);
  EXPECT_THAT(capture.lines(), ElementsAre("WARNING:FilteringLogger:Cannot show %s."));
}

TEST(Logger, FiltersByItsEffectiveLevelAndTheHandlersLevel) {
  using enum LogLevel;
  struct Case {
    LogLevel own;
    LogLevel root;
    LogLevel handler;
    LogLevel record;
    bool delivered;
  } cases[] = {
      {NOTSET, WARNING, NOTSET, INFO, false},    // NOTSET takes the default logger's level...
      {NOTSET, WARNING, NOTSET, WARNING, true},  // ...and lets records at that level through
      {NOTSET, DEBUG, NOTSET, DEBUG, true},      // ...whatever that level is
      {NOTSET, NOTSET, NOTSET, DEBUG, true},     // a default logger at NOTSET lets everything through
      {INFO, ERROR, NOTSET, INFO, true},         // an own level wins over the default logger's...
      {ERROR, DEBUG, NOTSET, WARNING, false},    // ...both ways
      {DEBUG, WARNING, ERROR, WARNING, false},   // the handler's own level filters too
      {DEBUG, WARNING, ERROR, CRITICAL, true},   // ...and lets records above it through
  };
  // The rows change the level of the default logger, which other tests rely on being WARNING.
  LoggerGuard guard(LoggerManager().get_logger());
  auto logger = logger_named("LevelLogger");
  // Turning propagation off keeps records from the default logger's handlers, yet a NOTSET logger
  // still takes its level from there, as the first rows show.
  logger->set_propagate(false);
  for (const auto& c : cases) {
    // A new recorder for each row starts with no messages, so the size below counts this row
    // alone. In the last row CRITICAL passes the logger's DEBUG and the handler's ERROR, which
    // gives 1.
    auto recorder = std::make_shared<Recorder>(c.handler);
    logger->add_handler(recorder);
    logger->set_level(c.own);
    LoggerManager().get_logger()->set_level(c.root);
    logger->log(c.record, "record");
    logger->remove_handler(recorder);
    // Names the row's four levels in a failure message, since the expectation alone would not tell
    // which row failed.
    SCOPED_TRACE(level_name(c.own) + " " + level_name(c.root) + " " + level_name(c.handler) + " " +
                 level_name(c.record));
    EXPECT_EQ(recorder->messages.size(), c.delivered ? 1u : 0u);
  }
}

TEST(LoggerManager, GivesOneLoggerPerNameAndTheDefaultLoggerWithoutOne) {
  LoggerManager a;
  LoggerManager b;
  // Compares pointers: two managers must give the very same logger, not two equal ones.
  EXPECT_EQ(a.get_logger("SameName"), b.get_logger("SameName"));
  EXPECT_NE(a.get_logger("SameName"), a.get_logger("OtherName"));
  EXPECT_EQ(a.get_logger("SameName")->name(), "SameName");
  EXPECT_EQ(a.get_logger(), b.get_logger(""));
  EXPECT_EQ(a.get_logger()->name(), "root");

  // No other test may touch this name, or the starting values checked here would no longer hold.
  auto fresh = a.get_logger("FreshLogger");
  EXPECT_EQ(fresh->level(), LogLevel::NOTSET);
  EXPECT_EQ(fresh->effective_level(), LogLevel::WARNING);
  EXPECT_TRUE(fresh->propagate());
  EXPECT_TRUE(fresh->handlers()->empty());

  auto root = a.get_logger();
  // Holds only while the other tests put the default logger's level and handlers back.
  EXPECT_EQ(root->level(), LogLevel::WARNING);
  ASSERT_EQ(root->handlers()->size(), 1u);
  EXPECT_EQ(root->handlers()->snapshot()[0]->level(), LogLevel::WARNING);

  // Sized in advance, so that each thread writes to a slot of its own and no reference is moved by
  // growth. The joins come before the slots are compared.
  std::vector<LoggerPtr> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = LoggerManager().get_logger("RacedName"); });
  for (auto& thread : threads) thread.join();
  for (const auto& logger : seen) EXPECT_EQ(logger, seen[0]);
}

TEST(Logger, DefaultLoggerWritesWarningsToStderr) {
  auto logger = logger_named("RuleBasedRouter");
  testing::internal::CaptureStderr();
  // The logger has no level of its own, so the default logger's WARNING applies and this record is
  // dropped.
  logger->info("Not shown.");
  logger->warning("Routing failed.");
  logger->error("Route %r is unknown.", "x");
  LoggerManager().get_logger()->critical("From the default logger.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING:RuleBasedRouter:Routing failed.\n"
            "ERROR:RuleBasedRouter:Route 'x' is unknown.\n"
            "CRITICAL:root:From the default logger.\n");
}

TEST(Logger, PropagatesToTheDefaultLoggersHandlersWhileTheFlagIsSet) {
  LogCapture root_capture;
  LogCapture own_capture("PropagatingLogger");
  auto logger = logger_named("PropagatingLogger");
  // Made after the captures, so it is destroyed before them: it puts back the flag and the DEBUG
  // level set by the capture, and then the capture restores the level from before.
  LoggerGuard guard(logger);
  logger->info("first");
  logger->set_propagate(false);
  logger->info("second");
  EXPECT_THAT(own_capture.messages(), ElementsAre("first", "second"));
  EXPECT_THAT(root_capture.messages(), ElementsAre("first"));
}

TEST(Logger, SharesTheHandlerListOfAnotherLogger) {
  auto root = LoggerManager().get_logger();
  auto library = unused_logger("routing_library");
  auto dropped = std::make_shared<Recorder>();
  // Added before the sharing, to show that sharing replaces the old list and does not merge it.
  library->add_handler(dropped);

  library->share_handlers_of(*root);
  // Both loggers must hold one and the same list, which is why later additions to either are seen
  // by both.
  EXPECT_EQ(library->handlers(), root->handlers());

  // Added to the default logger after the sharing, and reached once although the library logger propagates.
  LogCapture root_capture;
  // The library logger has no level of its own, so this INFO record passes only because the
  // capture has lowered the default logger to DEBUG.
  library->info("From the library.");
  EXPECT_THAT(root_capture.lines(), ElementsAre("INFO:" + library->name() + ":From the library."));
  EXPECT_THAT(dropped->messages, IsEmpty());

  // Sharing between two named loggers: a handler added through either reaches both.
  auto first = unused_logger("SharingFirst");
  auto second = unused_logger("SharingSecond");
  second->share_handlers_of(*first);
  second->set_propagate(false);
  first->set_propagate(false);
  auto recorder = std::make_shared<Recorder>();
  second->add_handler(recorder);
  // These two INFO records also depend on root_capture, which is still alive here and keeps the
  // effective level of both loggers at DEBUG.
  first->info("one");
  second->info("two");
  EXPECT_THAT(recorder->messages, ElementsAre("one", "two"));
}

TEST(Logger, ExceptionAppendsTheErrorAndItsCauses) {
  LogCapture capture("ExceptionLogger");
  auto logger = logger_named("ExceptionLogger");
  logger->set_propagate(false);
  // Builds a chain of three errors, each wrapping the one before. The log must list them from the
  // outermost inward, with the standard runtime_error shown as "Exception".
  try {
    try {
      try {
        throw KeyError(Value("route"));
      } catch (...) {
        std::throw_with_nested(std::runtime_error("lookup failed"));
      }
    } catch (...) {
      std::throw_with_nested(ValueError("Routing failed."));
    }
  } catch (...) {
    logger->exception("Call %s failed.", "route");
  }
  // Outside a catch block there is no current exception, so the record is the message line alone.
  logger->exception("Nothing is being handled.");
  EXPECT_THAT(capture.lines(), ElementsAre("ERROR:ExceptionLogger:Call route failed.\n"
                                           "ValueError: Routing failed.\n"
                                           "Exception: lookup failed\n"
                                           "KeyError: 'route'",
                                           "ERROR:ExceptionLogger:Nothing is being handled."));

  capture.clear();
  // An exception record has level ERROR, so CRITICAL filters it out together with its error text.
  logger->set_level(LogLevel::CRITICAL);
  try {
    throw ValueError("ignored");
  } catch (...) {
    logger->exception("Below the level.");
  }
  EXPECT_THAT(capture.records(), IsEmpty());
}

TEST(Logger, AFailingHandlerDoesNotStopTheOthers) {
  struct Failing : Handler {
    void emit(const LogRecord&) override { throw RuntimeError("disk full"); }
  };
  LogCapture capture("FailingHandlerLogger");
  auto logger = logger_named("FailingHandlerLogger");
  logger->set_propagate(false);
  auto failing = std::make_shared<Failing>();
  logger->handlers()->add(failing);  // after the capture's handler...
  auto recorder = std::make_shared<Recorder>();
  logger->add_handler(recorder);  // ...and before this one
  // The failure is reported on stderr and not thrown to the caller, so stderr has to be captured
  // before the call.
  testing::internal::CaptureStderr();
  logger->info("still delivered");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Logging error in a handler of logger 'FailingHandlerLogger': RuntimeError: disk full\n");
  EXPECT_THAT(recorder->messages, ElementsAre("still delivered"));
  // Both handlers are taken off so that a repeated run does not meet them again.
  logger->remove_handler(failing);
  logger->remove_handler(recorder);
}

TEST(Logger, KeepsEveryRecordWhenThreadsLogAndChangeHandlersAtOnce) {
  constexpr int THREADS = 8;
  constexpr int RECORDS = 300;
  LogCapture capture("ThreadedLogger");
  auto logger = logger_named("ThreadedLogger");
  logger->set_propagate(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run. The logger can be captured by reference because it outlives the joins.
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < RECORDS; ++i) logger->info("thread %d record %d", t, i);
    });
  }
  // Handlers come and go while records are walked.
  threads.emplace_back([&logger] {
    // The capture's handler stays in the list throughout, so none of these changes may cost it a
    // record.
    for (int i = 0; i < RECORDS; ++i) {
      auto extra = std::make_shared<Recorder>();
      logger->add_handler(extra);
      logger->remove_handler(extra);
    }
  });
  for (auto& thread : threads) thread.join();
  const auto messages = capture.messages(LogLevel::INFO);
  // 8 threads with 300 records each must give 2400 messages.
  EXPECT_EQ(messages.size(), static_cast<std::size_t>(THREADS * RECORDS));
  // The total alone could hide one lost and one doubled record, so a single known message is
  // counted as well.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "thread 3 record 7"), 1);
}

TEST(LogCapture, NestsAndRestoresTheLogger) {
  auto logger = logger_named("CapturedLogger");
  // Differs from both the capture's DEBUG and the NOTSET of a new logger, so the check at the end
  // can tell a real restore.
  logger->set_level(LogLevel::ERROR);
  logger->set_propagate(false);
  {
    LogCapture outer("CapturedLogger");
    EXPECT_EQ(logger->level(), LogLevel::DEBUG);
    logger->debug("one %s", "x");
    {
      LogCapture inner("CapturedLogger");
      logger->info("two");
      EXPECT_THAT(inner.messages(), ElementsAre("two"));
    }
    EXPECT_EQ(logger->level(), LogLevel::DEBUG);
    // The outer capture also received "two" while the inner one was active. The level argument
    // leaves out "one x", which was logged at DEBUG.
    EXPECT_THAT(outer.messages(LogLevel::INFO), ElementsAre("two"));
    EXPECT_TRUE(outer.contains(LogLevel::DEBUG, "one x"));
    // Only the whole formatted message matches here; part of a message needs contains_fragment.
    EXPECT_FALSE(outer.contains(LogLevel::DEBUG, "one"));
    EXPECT_FALSE(outer.contains(LogLevel::INFO, "one x"));
    EXPECT_TRUE(outer.contains_fragment(LogLevel::DEBUG, "one"));
    // Only the outer capture's handler is left once the inner one has ended.
    EXPECT_EQ(logger->handlers()->size(), 1u);
  }
  EXPECT_EQ(logger->level(), LogLevel::ERROR);
  EXPECT_TRUE(logger->handlers()->empty());
}

}  // namespace
}  // namespace vemo_core
