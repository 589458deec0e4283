/*
 * Checks how a transcript piece is built, refused and written out. Values of the right kind must
 * survive unchanged through the struct, record and dictionary forms, however odd they are.
 * Refusals run as one table that pairs each input with the part of the message it must produce.
 * The last test compares the JSON text and the JSON schema with the same four fields.
 */
#include "vemo_ruva/multimodal_manager/audio_to_text/schema/audio_transcript.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/schema.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text::schema {
namespace {

using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Value;
using vemo_testing::message_of;

TEST(AudioTranscript, BuildsFromNamedValuesAndKeepsThemAsGiven) {
  // Odd on purpose: empty text, a whole-number start, an end before the start, and "x", which is
  // no field and must leave no trace.
  const AudioTranscript made =
      AudioTranscript::create({{"text", ""}, {"start_time", 0}, {"end_time", -2.5}, {"lang_id", Value()}, {"x", 1}});
  EXPECT_EQ(made, (AudioTranscript{.text = "", .start_time = 0.0, .end_time = -2.5, .lang_id = std::nullopt}));

  const vemo_core::RecordPtr record = made.to_record();
  // Struct equality compares doubles and an optional, so the kinds are asked of the record: 0 has
  // become a float and the missing language is None, not an empty text.
  EXPECT_TRUE(record->get("start_time").is_float());
  EXPECT_TRUE(record->get("lang_id").is_none());
  EXPECT_EQ(vemo_core::repr(Value(record)), "AudioTranscript(text='', start_time=0.0, end_time=-2.5, lang_id=None)");

  const AudioTranscript english =
      AudioTranscript::create({{"text", "halo dunia"}, {"start_time", 4}, {"end_time", 9.25}, {"lang_id", "en-US"}});
  EXPECT_EQ(english.lang_id, "en-US");
  // The dictionary must be enough to rebuild an equal piece, so a key dropped or renamed on one
  // side fails here.
  EXPECT_EQ(vemo_core::record_from<AudioTranscript>(english.to_value()), english);
}

TEST(AudioTranscript, RefusesMissingFieldsAndValuesOfTheWrongKind) {
  struct Case {
    Kwargs named;
    std::string problem;
  };
  // Each case spoils one field and leaves the other three valid, so the message can only come from
  // that field. The first shows that a nullable `lang_id` still has to be given; the last shows
  // that None is refused where a field is not nullable.
  const std::vector<Case> cases = {
      {{{"text", "a"}, {"start_time", 0.0}, {"end_time", 1.0}}, "lang_id\n  Field required"},
      {{{"text", "a"}, {"start_time", "zero"}, {"end_time", 1.0}, {"lang_id", "en"}},
       "start_time\n  Input should be a valid number"},
      {{{"text", "a"}, {"start_time", 0.0}, {"end_time", List{1.0}}, {"lang_id", "en"}},
       "end_time\n  Input should be a valid number"},
      {{{"text", Dict()}, {"start_time", 0.0}, {"end_time", 1.0}, {"lang_id", "en"}},
       "text\n  Input should be a valid string"},
      {{{"text", "a"}, {"start_time", 0.0}, {"end_time", 1.0}, {"lang_id", 7}},
       "lang_id\n  Input should be a valid string"},
      {{{"text", Value()}, {"start_time", 0.0}, {"end_time", 1.0}, {"lang_id", "en"}},
       "text\n  Input should be a valid string"},
  };
  for (const Case& c : cases) {
    const std::string message = message_of<vemo_core::ValidationError>([&] { AudioTranscript::create(c.named); });
    // Looks for a part of the message, so text around the field name and problem may change
    // freely; the whole message is printed on failure.
    EXPECT_NE(message.find(c.problem), std::string::npos) << message;
  }
}

TEST(AudioTranscript, SerialisesToTheFourKeysAndItsSchemaRequiresThemAll) {
  // With no language, the key must stay in the JSON as null instead of being left out.
  const AudioTranscript piece{.text = "hi", .start_time = 1.0, .end_time = 2.5, .lang_id = std::nullopt};
  EXPECT_EQ(vemo_core::to_json(piece.to_value()),
            R"({"text": "hi", "start_time": 1.0, "end_time": 2.5, "lang_id": null})");

  const Value schema = vemo_core::to_json_schema(*AudioTranscript::record_type());
  // Nullable does not mean optional: `lang_id` is listed as required too, and the list comparison
  // also fixes the field order.
  EXPECT_EQ(schema.as_dict().get("required"), Value(List{"text", "start_time", "end_time", "lang_id"}));
  const Value properties = schema.as_dict().get("properties");
  // The nullable field is described by alternatives; `end_time` is the counterpart that must not
  // be.
  EXPECT_TRUE(properties.as_dict().get("lang_id").as_dict().contains("anyOf"));
  EXPECT_FALSE(properties.as_dict().get("end_time").as_dict().contains("anyOf"));
}

}  // namespace
}  // namespace vemo_ruva::multimodal_manager::audio_to_text::schema
