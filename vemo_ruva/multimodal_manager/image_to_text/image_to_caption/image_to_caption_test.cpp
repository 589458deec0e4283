/*
 * Exercises image conversion in two layers. A spy that overrides `convert` shows what `run` checks
 * and passes on, while a captioner with scripted replies lets the real `convert` run and keeps
 * what `_get_captions` received. The tests then compare the recorded request and inputs with the
 * returned record, which separates what was asked for from what came back.
 */
#include "vemo_ruva/multimodal_manager/image_to_text/image_to_caption/image_to_caption.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"

namespace {

using vemo_core::Bytes;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::LogLevel;
using vemo_core::RecordPtr;
using vemo_core::Task;
using vemo_core::Value;
using vemo_ruva::multimodal_manager::image_to_text::ImageSource;
using vemo_ruva::multimodal_manager::image_to_text::image_to_caption::BaseImageToCaption;

// Decoded on the first call and kept for the whole run, so the returned reference stays valid.
const std::string& png() {
  static const std::string bytes = vemo_core::base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
  return bytes;
}

// Answers scripted captions and keeps what it was asked.
class ScriptedCaptioner : public BaseImageToCaption {
 public:
  explicit ScriptedCaptioner(std::vector<std::string> captions = {}) : captions_(std::move(captions)) {}

  // The log capture for the unreadable source listens under this name.
  std::string type_name() const override { return "ScriptedCaptioner"; }

  Task<std::vector<std::string>> _get_captions(std::string image_binary, std::string filename, RecordPtr caption_data,
                                               Kwargs kwargs) override {
    ++calls;
    seen_image = std::move(image_binary);
    seen_filename = std::move(filename);
    // Stored as a value at the time of the call. `convert` later writes the final count into the
    // same record, so a kept pointer would show that count instead of the number requested.
    seen_caption = caption_data->to_value();
    seen_kwargs = std::move(kwargs);
    co_return captions_;
  }

  // `run` is public, `_run` is what it awaits.
  Task<Value> run_with(Kwargs inputs) { return run(std::move(inputs)); }

  int calls = 0;
  std::string seen_image;
  std::string seen_filename;
  Value seen_caption;
  Kwargs seen_kwargs;

 private:
  std::vector<std::string> captions_;
};

// Records what `convert` receives instead of running the pipeline.
class ConvertSpy : public BaseImageToCaption {
 public:
  Task<RecordPtr> convert(ImageSource image_source, Kwargs kwargs) override {
    seen_source = std::move(image_source);
    seen_kwargs = std::move(kwargs);
    // A null result is enough, because the tests of the spy look only at the recorded inputs.
    co_return nullptr;
  }
  Task<std::vector<std::string>> _get_captions(std::string, std::string, RecordPtr, Kwargs) override {
    co_return std::vector<std::string>{};
  }
  // Optional, so a test can tell that `convert` was never reached.
  std::optional<ImageSource> seen_source;
  Kwargs seen_kwargs;
};

Value field(const RecordPtr& result, const char* name) {
  return result->get("metadata").as<vemo_core::Record>()->get(name);
}

TEST(ImageToTextRunTest, RefusesMissingMistypedAndBlankSources) {
  ConvertSpy spy;
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { vemo_testing::run(spy.run(Kwargs{})); }),
            "The input kwargs for image to text must include an `image_source` key.");
  // None, a number and a list all get the type message; a missing key has its own message above.
  for (const Value& source : {Value(), Value(3), Value(List())}) {
    EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>([&] {
                vemo_testing::run(spy.run(Kwargs{{"image_source", source}}));
              }),
              "The `image_source` must be of type `str` or `bytes`.");
  }
  // A string of nothing but whitespace is refused with the same message as an empty one.
  for (const char* source : {"", " \t\n"}) {
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] {
                vemo_testing::run(spy.run(Kwargs{{"image_source", Value(source)}}));
              }),
              "The `image_source` cannot be an empty string.");
  }
  // Every refusal above came before `convert` was called.
  EXPECT_FALSE(spy.seen_source.has_value());
}

TEST(ImageToTextRunTest, PassesTheSourceAsGivenAndTheOtherInputsByName) {
  ConvertSpy spy;
  const Kwargs inputs{
      {"image_source", Value(" cat.png ")}, {"number_of_captions", Value(3)}, {"event_emitter", Value("emitter")}};
  vemo_testing::run(spy.run(inputs));
  // The blank check does not trim what is passed on: the surrounding spaces reach `convert`.
  EXPECT_EQ(std::get<std::string>(*spy.seen_source), " cat.png ");
  // Three inputs go in and two arrive by name, because the source travels as its own argument. The
  // caller's set still holds all three.
  EXPECT_EQ(spy.seen_kwargs.size(), 2U);
  EXPECT_EQ(spy.seen_kwargs.at("number_of_captions"), Value(3));
  EXPECT_EQ(spy.seen_kwargs.at("event_emitter"), Value("emitter"));
  EXPECT_EQ(inputs.size(), 3U);

  vemo_testing::run(spy.run(Kwargs{{"image_source", Value(Bytes(""))}}));
  EXPECT_EQ(std::get<Bytes>(*spy.seen_source), Bytes(""));
}

TEST(ImageToCaptionTest, AnUnreadableSourceGivesTheEmptyResult) {
  ScriptedCaptioner captioner({"never"});
  vemo_testing::LogCapture log("ScriptedCaptioner");
  const RecordPtr result = vemo_testing::run(captioner.convert(
      std::string("no such image"), Kwargs{{"number_of_captions", Value(2)}, {"domain_knowledge", Value("cats")}}));
  EXPECT_EQ(log.messages(LogLevel::ERROR),
            std::vector<std::string>{"Error getting image binary: Unsupported image format"});
  EXPECT_EQ(result->get("text"), Value(""));
  // The metadata is a default `Caption` and not the request: the count is 5 although 2 was asked
  // for, and the domain knowledge is not "cats".
  EXPECT_EQ(field(result, "number_of_captions"), Value(5));
  EXPECT_EQ(field(result, "domain_knowledge"), Value("Not given"));
  EXPECT_EQ(captioner.calls, 0);
}

TEST(ImageToCaptionTest, CleansCountsAndJoinsTheCaptions) {
  struct Case {
    std::vector<std::string> captions;
    std::string text;
    int count;
  };
  // Captions are trimmed before duplicates are removed, so the second "A cat" disappears and five
  // replies become two, in their first order. The last case returns seven captions against a
  // default request of five: nothing is cut off.
  const Case cases[] = {
      {{}, "", 0},
      {{"A cat", "  A cat  ", "", "   ", "A mat"}, "A cat\nA mat", 2},
      {{"1", "2", "3", "4", "5", "6", "7"}, "1\n2\n3\n4\n5\n6\n7", 7},
  };
  for (const Case& c : cases) {
    ScriptedCaptioner captioner(c.captions);
    const RecordPtr result = vemo_testing::run(
        captioner.convert(Bytes(png()), Kwargs{{"domain_knowledge", Value("cats")}, {"event_emitter", Value("e")}}));
    EXPECT_EQ(result->get("text"), Value(c.text));
    EXPECT_EQ(field(result, "number_of_captions"), Value(c.count));
    EXPECT_EQ(field(result, "domain_knowledge"), Value("cats"));
    EXPECT_EQ(captioner.seen_image, png());
    EXPECT_EQ(captioner.seen_filename, "Not given");
    // The component saw the default request of 5, while the result above already carries the real
    // count.
    EXPECT_EQ(captioner.seen_caption.as_dict().at("number_of_captions"), Value(5));
    // An input that is not a field of `Caption` stays out of the request but still reaches
    // `_get_captions` by name.
    EXPECT_FALSE(captioner.seen_caption.as_dict().contains(Value("event_emitter")));
    EXPECT_EQ(captioner.seen_kwargs.at("event_emitter"), Value("e"));
  }
}

TEST(ImageToCaptionTest, ANoneCountAsksForFive) {
  ScriptedCaptioner captioner({"A cat"});
  // An explicit None behaves like an absent count and takes the default.
  vemo_testing::run(captioner.convert(Bytes(png()), Kwargs{{"number_of_captions", Value()}}));
  EXPECT_EQ(captioner.seen_caption.as_dict().at("number_of_captions"), Value(5));
}

TEST(ImageToCaptionTest, NamedInputsThatCollideAreTypeErrors) {
  // "image_metadata" collides while the request is built, the other three in the check made for
  // `_get_captions`. Both come before the component is called, so no captions are generated.
  for (const char* name : {"image_metadata", "image_binary", "filename", "caption_data"}) {
    ScriptedCaptioner captioner({"A cat"});
    EXPECT_THROW(vemo_testing::run(captioner.convert(Bytes(png()), Kwargs{{name, Value(vemo_core::Dict())}})),
                 vemo_core::TypeError)
        << name;
    EXPECT_EQ(captioner.calls, 0);
  }
}

}  // namespace
