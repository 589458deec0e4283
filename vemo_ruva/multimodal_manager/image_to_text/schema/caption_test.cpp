/*
 * Tests the captioning request and the result record through their public `create` functions,
 * reading fields back with `get` or as a dict with `to_value`. The cases cover defaults, values
 * that must survive unchanged, ignored names, refused kinds, and the handing over of a caption
 * record as result metadata. No images, files or network are involved.
 */
#include "vemo_ruva/multimodal_manager/image_to_text/schema/caption.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/image_to_text_constant.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/schema/base.hpp"

namespace {

using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Value;
using vemo_ruva::multimodal_manager::image_to_text::CaptionConstants;
using vemo_ruva::multimodal_manager::image_to_text::ImageToTextConstants;
using vemo_ruva::multimodal_manager::image_to_text::schema::Caption;
using vemo_ruva::multimodal_manager::image_to_text::schema::ImageToTextResult;

// Keeps the dict's own iteration order, so a comparison with a vector checks the names, their
// number and their order at once.
std::vector<std::string> field_names(const Value& mapping) {
  std::vector<std::string> names;
  for (const auto& [key, unused] : mapping.as_dict()) names.push_back(key.as_str());
  return names;
}

// Compares with literals, so a changed constant fails here even where other code follows the
// constant.
TEST(ImageToTextConstantsTest, ValuesAreTheFamilysTexts) {
  EXPECT_EQ(ImageToTextConstants::NOT_GIVEN, "Not given");
  EXPECT_EQ(ImageToTextConstants::FILENAME, "filename");
  EXPECT_EQ(ImageToTextConstants::NO_IMAGE_FILENAME, "no_image_filename");
  EXPECT_EQ(CaptionConstants::CAPTION_DEFAULT_JSON_KEY, "captions");
  EXPECT_EQ(CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS, 5);
}

// Left-out fields take the spec's default and None takes the handler's; running both inputs
// through the same checks shows that the two routes agree.
TEST(CaptionTest, NothingGivenAndNoneGivenBothGiveTheDefaults) {
  const Kwargs all_none{{"image_one_liner", Value()},
                        {"image_description", Value()},
                        {"domain_knowledge", Value()},
                        {"number_of_captions", Value()},
                        {"image_metadata", Value()}};
  for (const Kwargs& named : {Kwargs(), all_none}) {
    const Value fields = Caption::create(named)->to_value();
    EXPECT_EQ(field_names(fields), (std::vector<std::string>{"image_one_liner", "image_description", "domain_knowledge",
                                                             "number_of_captions", "image_metadata"}));
    EXPECT_EQ(fields.as_dict().at("image_one_liner"), Value("Not given"));
    EXPECT_EQ(fields.as_dict().at("image_description"), Value("Not given"));
    EXPECT_EQ(fields.as_dict().at("domain_knowledge"), Value("Not given"));
    EXPECT_EQ(fields.as_dict().at("number_of_captions"), Value(5));
    EXPECT_TRUE(fields.as_dict().at("image_metadata").is_dict());
    EXPECT_TRUE(fields.as_dict().at("image_metadata").as_dict().empty());
  }
}

// These are values that a plain truth or range test might mistake for "not given": an empty text,
// 0, a negative number and an empty dict.
TEST(CaptionTest, OnlyNoneIsReplaced) {
  struct Case {
    const char* field;
    Value given;
  };
  const Case cases[] = {
      {"image_one_liner", Value("")},
      {"number_of_captions", Value(0)},
      {"number_of_captions", Value(-3)},
      {"image_metadata", Value(Dict())},
  };
  for (const Case& c : cases) {
    const auto caption = Caption::create(Kwargs{{c.field, c.given}});
    // The field name is printed on failure because two of the cases share the field
    // `number_of_captions`.
    EXPECT_EQ(caption->get(c.field), c.given) << c.field;
  }
}

TEST(CaptionTest, NamesThatAreNoFieldAreIgnored) {
  // Two unknown names travel with one real field: the record still has its five fields, and the
  // real one is taken as 3, not the default 5.
  const auto caption = Caption::create(
      Kwargs{{"event_emitter", Value(List())}, {"image_source", Value("cat.png")}, {"number_of_captions", Value(3)}});
  const Value fields = caption->to_value();
  EXPECT_EQ(fields.as_dict().size(), 5U);
  EXPECT_FALSE(fields.as_dict().contains(Value("event_emitter")));
  EXPECT_EQ(caption->get("number_of_captions"), Value(3));
}

TEST(CaptionTest, EachRecordHasItsOwnMetadata) {
  const auto first = Caption::create();
  const auto second = Caption::create();
  // Writes into the first record's dict after both records exist; a default dict shared between
  // them would show the new key in the second.
  first->get("image_metadata").as_dict().set(Value("latitude"), Value(1.5));
  EXPECT_TRUE(second->get("image_metadata").as_dict().empty());
}

TEST(CaptionTest, FieldMappingKeepsKindsAndOrder) {
  // The two fields are given without the three texts before them, and the dict holds fractional
  // numbers that must come back equal.
  const auto caption = Caption::create(
      Kwargs{{"number_of_captions", Value(3)},
             {"image_metadata", Value(Dict{{Value("latitude"), Value(-52.21)}, {Value("longitude"), Value(-3.75)}})}});
  const Value fields = caption->to_value();
  EXPECT_TRUE(fields.as_dict().at("number_of_captions").is_int());
  EXPECT_EQ(fields.as_dict().at("image_metadata"),
            Value(Dict{{Value("latitude"), Value(-52.21)}, {Value("longitude"), Value(-3.75)}}));
}

TEST(CaptionTest, ValuesOfTheWrongKindAreRefused) {
  // The first four cases fail on the kind of the value. The last one is a dict and so passes that
  // check, then fails in the key check because its key is the number 1.
  const Kwargs cases[] = {
      {{"image_one_liner", Value(7)}},
      {{"number_of_captions", Value("five")}},
      {{"image_metadata", Value(List())}},
      {{"image_metadata", Value("gps")}},
      {{"image_metadata", Value(Dict{{Value(1), Value(2)}})}},
  };
  for (const Kwargs& named : cases) {
    EXPECT_THROW(Caption::create(named), vemo_core::ValueError);
  }
}

TEST(ImageToTextResultTest, HoldsACaptionRecordItselfOrAMapping) {
  const auto caption = Caption::create(Kwargs{{"domain_knowledge", Value("birds")}});
  const auto result = ImageToTextResult::create("", Value(caption));
  // Compares pointers, not contents: the result must hold the very record it was given, not an
  // equal copy. The empty text passed beside it is accepted too.
  EXPECT_EQ(result->get("metadata").as<vemo_core::Record>().get(), caption.get());
  EXPECT_EQ(caption->get("domain_knowledge"), Value("birds"));

  const auto with_mapping = ImageToTextResult::create("a cat", Value(Dict{{Value("k"), Value(1)}}));
  EXPECT_EQ(with_mapping->get("metadata"), Value(Dict{{Value("k"), Value(1)}}));
}

TEST(ImageToTextResultTest, RefusesMissingOrNoneFields) {
  // The cases are in turn: metadata missing, metadata None, text None, text missing, and metadata
  // that is a list. The list passes the field's kind `Any` and is refused by the post-validator.
  const Kwargs cases[] = {
      {{"text", Value("a cat")}},
      {{"text", Value("a cat")}, {"metadata", Value()}},
      {{"text", Value()}, {"metadata", Value(Dict())}},
      {{"metadata", Value(Dict())}},
      {{"text", Value("a cat")}, {"metadata", Value(List())}},
  };
  for (const Kwargs& named : cases) {
    EXPECT_THROW(ImageToTextResult::create(named), vemo_core::ValueError);
  }
}

}  // namespace
