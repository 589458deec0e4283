/*
 * Exercises the audio converter base through a scripted converter, which records its sources and
 * answers or fails as told, and through one that defers to the base's own `convert`. The tests
 * cover the source check, the hand-over of source and transcripts, the passing of errors, the
 * deprecation notice and the event texts. The two converters use different base constructors,
 * which is what the notice test relies on.
 */
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {
namespace {

using schema::AudioTranscript;
using vemo_core::Bytes;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;
using vemo_testing::message_of;

// Every refused source gives this same message, whether it is absent, of the wrong kind or blank.
constexpr const char* NO_SOURCE =
    "The input kwargs for audio to text must include a non-empty `audio_source` key of type `str`.";

// Answers fixed transcripts, or raises a fixed error, and writes down the sources it was given.
class ScriptedAudioToText : public BaseAudioToText {
 public:
  // Takes the tagged constructor, as a real converter does, so building it gives no notice from
  // the base.
  ScriptedAudioToText() : BaseAudioToText(ConverterConstruction{}) {}

  std::vector<AudioTranscript> answer;
  // Null means that `convert` answers normally.
  std::exception_ptr error;
  std::vector<std::string> sources;

  Task<std::vector<AudioTranscript>> convert(std::string audio_source) override {
    // Recorded before a scripted error is raised, so an empty `sources` shows that `convert` was
    // never entered.
    sources.push_back(std::move(audio_source));
    if (error) std::rethrow_exception(error);
    co_return answer;
  }
};

// Adds nothing but a class name, to show that the event texts follow the object's dynamic class.
class DerivedAudioToText : public ScriptedAudioToText {};

// Only defers to the base's own conversion, and is built through the base's deprecated constructor.
class DeferringAudioToText : public BaseAudioToText {
 public:
  Task<std::vector<AudioTranscript>> convert(std::string audio_source) override {
    // The call is qualified: an unqualified `convert` would call this override again without end.
    return BaseAudioToText::convert(std::move(audio_source));
  }
};

static_assert(std::is_abstract_v<BaseAudioToText>);

TEST(BaseAudioToText, RunRefusesAMissingMistypedOrBlankSourceBeforeConverting) {
  // The bytes case holds content but is not a text, and the last case has a usable value under the
  // wrong key. Both are refused like an absent source.
  const std::vector<Kwargs> refused = {{},
                                       {{"audio_source", Value()}},
                                       {{"audio_source", 3}},
                                       {{"audio_source", Bytes("RIFF")}},
                                       {{"audio_source", ""}},
                                       {{"audio_source", " \t\r\n "}},
                                       {{"source", "talk.wav"}}};
  for (const Kwargs& inputs : refused) {
    ScriptedAudioToText converter;
    EXPECT_EQ(message_of<vemo_core::ValueError>([&] { vemo_testing::run(converter.run(inputs)); }), NO_SOURCE)
        << vemo_core::repr(inputs.to_dict());
    // The refusal has to come before any conversion work starts.
    EXPECT_TRUE(converter.sources.empty());
  }
}

TEST(BaseAudioToText, RunHandsOnTheSourceUntrimmedAloneAndAnswersTheTranscripts) {
  ScriptedAudioToText converter;
  // The later segment is listed first on purpose, so that sorting by start time would be noticed.
  // One segment has no language, which must survive the trip through a record.
  converter.answer = {{.text = "b", .start_time = 4.0, .end_time = 9.0, .lang_id = "id"},
                      {.text = "a", .start_time = 0.0, .end_time = 4.0, .lang_id = std::nullopt}};
  const Value result = vemo_testing::run(converter.run({{"audio_source", "  talk.wav \n"}, {"event_emitter", 1}}));
  // A blank test that also trimmed would lose the spaces and the line break here.
  EXPECT_EQ(converter.sources, std::vector<std::string>{"  talk.wav \n"});
  ASSERT_TRUE(result.is_list());
  ASSERT_EQ(result.as_list().size(), 2u);
  // In the converter's order: the base neither sorts nor filters.
  EXPECT_EQ(vemo_core::record_from<AudioTranscript>(result.as_list()[0]), converter.answer[0]);
  EXPECT_EQ(vemo_core::record_from<AudioTranscript>(result.as_list()[1]), converter.answer[1]);

  // Its `answer` is left empty, and the run must give an empty list, not None or an error.
  ScriptedAudioToText silent;
  EXPECT_EQ(vemo_testing::run(silent.run({{"audio_source", "quiet.wav"}})), Value(List()));
}

TEST(BaseAudioToText, ErrorsOfConvertPassUnchanged) {
  ScriptedAudioToText converter;
  // Its message differs from that of the source check, so the two `ValueError`s cannot be
  // confused.
  converter.error = std::make_exception_ptr(vemo_core::ValueError("Unsupported audio source"));
  EXPECT_EQ(message_of<vemo_core::ValueError>([&] {
              vemo_testing::run(converter.run({{"audio_source", "x"}}));
            }),
            "Unsupported audio source");

  // In place before the deferring converter is built, since its constructor gives the deprecation
  // notice.
  vemo_testing::WarningCapture warnings;
  DeferringAudioToText deferring;
  // The base's error arrives with its own kind; unlike the translator base, this one wraps
  // nothing.
  EXPECT_EQ(message_of<vemo_core::NotImplementedError>([&] {
              vemo_testing::run(deferring.run({{"audio_source", "talk.wav"}}));
            }),
            "Subclasses must implement the `convert` method to define the audio to text conversion process.");
}

TEST(BaseAudioToText, OnlyTheBaseConstructorGivesTheBaseNotice) {
  // An earlier test in this file also builds a `DeferringAudioToText`, so notices already given
  // are cleared first to keep the result independent of test order.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  ScriptedAudioToText converter;
  // Checked before the second converter exists, so that a notice from the tagged constructor could
  // not be mistaken for the expected one.
  EXPECT_TRUE(warnings.messages("DeprecationWarning").empty());

  DeferringAudioToText deferring;
  // Comparing the whole list also proves that the notice is given just once, and that it names the
  // base and not the derived class.
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            std::vector<std::string>{"BaseAudioToText is deprecated as of 0.8 and will be removed in 0.9. " +
                                     std::string(AUDIO_DEPRECATION_MESSAGE)});
}

TEST(BaseAudioToText, EventTextsNameTheObjectsOwnClass) {
  ScriptedAudioToText converter;
  DerivedAudioToText derived;
  struct Case {
    // A pointer to the base, so that the name in the text has to come from the object and not from
    // the static type.
    const BaseAudioToText* converter;
    Kwargs input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {&converter,
       {{"audio_source", "talk.wav"}},
       "[Start 'ScriptedAudioToText'] Converting audio to text from: 'talk.wav'"},
      {&derived,
       {{"audio_source", "it's.wav"}},
       "[Start 'DerivedAudioToText'] Converting audio to text from: \"it's.wav\""},
      {&converter, {}, "[Start 'ScriptedAudioToText'] Converting audio to text from: None"},
  };
  // The second source contains an apostrophe and is therefore shown in double quotes; the third
  // input has no source and shows None.
  for (const Case& c : cases) EXPECT_EQ(c.converter->_format_input_event(c.input), c.expected);

  const AudioTranscript piece{.text = "a", .start_time = 0.0, .end_time = 1.0, .lang_id = "en"};
  EXPECT_EQ(converter._format_output_event(List()),
            "[Finished 'ScriptedAudioToText'] Converted audio to text: 0 audio transcript(s)");
  // The count is the length of the list: the same record given twice counts as 2.
  EXPECT_EQ(derived._format_output_event(List{piece.to_record(), piece.to_record()}),
            "[Finished 'DerivedAudioToText'] Converted audio to text: 2 audio transcript(s)");
}

}  // namespace
}  // namespace vemo_ruva::multimodal_manager::audio_to_text
