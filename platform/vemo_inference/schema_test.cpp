/*
 * Pins down how the schema values are built, shown and refused, largely through their display
 * forms and the exceptions they raise. MIME detection and link handling run as tables of input and
 * expected type, so a new format or link needs just one more row. Only the file-reading test
 * touches the disk, in a temporary directory of its own.
 */
#include "vemo_inference/schema.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_inference {
namespace {

using vemo_core::Bytes;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;
using namespace std::string_literals;

TEST(MessageRole, IsATextEnumeration) {
  EXPECT_EQ(Value(MessageRole::USER), Value("user"));
  EXPECT_EQ(vemo_core::str(Value(MessageRole::ASSISTANT)), "assistant");
  EXPECT_EQ(vemo_core::enum_from_text<MessageRole>("system"), MessageRole::SYSTEM);
  // Checks the message text as well as the exception type; FAIL is reached only when nothing is
  // thrown.
  try {
    vemo_core::enum_from_text<MessageRole>("tool");
    FAIL();
  } catch (const vemo_core::ValueError& e) {
    EXPECT_STREQ(e.what(), "'tool' is not a valid MessageRole");
  }
}

TEST(Message, HoldsTextsBytesAndAttachmentsOnly) {
  // Eight signature bytes plus "rest" give the size=12 expected below, and the signature settles
  // image/png before the name is looked at.
  auto image = Attachment::from_bytes(Bytes("\x89PNG\r\n\x1a\nrest"), "a.png");
  const Message message(MessageRole::USER, List{"Look:", Value(image), Bytes("raw")}, Dict{{"id", 7}});
  EXPECT_EQ(message.contents().size(), 3u);
  EXPECT_EQ(message.repr(),
            "Message(role='user', contents=['Look:', Attachment(filename='a.png', size=12, mime_type='image/png'), "
            "b'raw'], metadata={'id': 7})");
  EXPECT_EQ(Value(std::make_shared<Message>(message)).attr("role"), Value("user"));
  EXPECT_THROW(Message(MessageRole::USER, List{1}), vemo_core::ValueError);
  EXPECT_THROW(Message(MessageRole::USER, List{Value()}), vemo_core::ValueError);

  EXPECT_EQ(Message::system("Be brief.")->repr(), "Message(role='system', contents=['Be brief.'], metadata={})");
  EXPECT_TRUE(Message::user(List{"hi"})->equals(Message(MessageRole::USER, List{"hi"})));
}

TEST(Attachment, TakesTheMimeTypeFromTheBytes) {
  struct Case {
    std::string bytes;
    std::string mime_type;
  };
  // The s suffix keeps the zero bytes, where a plain literal converted to std::string would stop
  // at the first one. The ftyp rows split their literal because the hex escape before it would
  // otherwise swallow the f as another digit. The AVI row has a RIFF header but neither known tag,
  // so it falls through to the default.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n...."s, "image/png"},
      {"\xff\xd8\xff\xe0...."s, "image/jpeg"},
      {"GIF89a...."s, "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wav"},
      {"RIFF\x10\0\0\0AVI LIST"s, "application/octet-stream"},
      {"%PDF-1.7\n"s, "application/pdf"},
      {"fLaC\0\0\0\x22"s, "audio/flac"},
      {"ID3\x04\0\0\0\0"s, "audio/mpeg"},
      {"\0\0\0\x20"
       "ftypisom"s,
       "video/mp4"},
      {"\0\0\0\x20"
       "ftypM4A "s,
       "audio/mp4"},
      {"plain text"s, "application/octet-stream"},
      {""s, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Attachment::from_bytes(Bytes(c.bytes))->mime_type(), c.mime_type) << vemo_core::quote_bytes(c.bytes);
  }
  // No signature matches "text", so the extension decides, whatever its case; on the next line the
  // given type beats a PNG signature.
  EXPECT_EQ(Attachment::from_bytes(Bytes("text"), "notes.TXT")->mime_type(), "text/plain");
  EXPECT_EQ(Attachment::from_bytes(Bytes("\x89PNG\r\n\x1a\n"), "", "image/x-custom")->mime_type(), "image/x-custom");
}

TEST(Attachment, FromUrlKeepsTheLinkAndFetchesNothing) {
  struct Case {
    std::string url;
    std::string mime_type;
  };
  // The last two rows show that .com and .mp3 in a host are not file extensions. The first has a
  // path, "/watch", but no dot in it.
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", ""},
      {"https://example.com/media/clip.MP4?sig=secret", "video/mp4"},
      {"https://example.com/report.pdf#page=2", "application/pdf"},
      {"https://example.com", ""},
      {"https://example.com.mp3/", ""},
  };
  for (const Case& c : cases) {
    const auto attachment = Attachment::from_url(c.url);
    EXPECT_TRUE(attachment->is_url());
    EXPECT_EQ(*attachment->url(), c.url);
    EXPECT_TRUE(attachment->data().empty());
    EXPECT_EQ(attachment->mime_type(), c.mime_type) << c.url;
  }
  // The display form leaves out the query, which may carry a signature.
  EXPECT_EQ(Attachment::from_url("https://example.com/media/clip.mp4?sig=secret")->repr(),
            "Attachment(url='https://example.com/media/clip.mp4', mime_type='video/mp4')");
}

TEST(Attachment, FromPathReadsTheFile) {
  // The process id keeps test runs going on at once out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("vemo_inference_attachment_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto audio = dir / "speech.mp3";
  // The temporary stream closes at the end of the statement, so the data is written out before
  // from_path opens the file. Three letters, one 04 and six zeros make the 10 bytes expected
  // below.
  std::ofstream(audio, std::ios::binary) << "ID3\x04\0\0\0\0\0\0"s;
  const auto notes = dir / "notes.md";
  std::ofstream(notes, std::ios::binary) << "# Notes";

  const auto from_audio = Attachment::from_path(audio);
  EXPECT_EQ(from_audio->filename(), "speech.mp3");
  EXPECT_EQ(from_audio->mime_type(), "audio/mpeg");
  EXPECT_EQ(from_audio->data().size(), 10u);
  EXPECT_FALSE(from_audio->is_url());
  EXPECT_EQ(Attachment::from_path(notes)->mime_type(), "text/markdown");

  EXPECT_THROW(Attachment::from_path(dir / "missing.wav"), vemo_core::FileNotFoundError);
  // A directory exists but is no regular file, so it raises the same error as a missing one.
  EXPECT_THROW(Attachment::from_path(dir), vemo_core::FileNotFoundError);
  std::filesystem::remove_all(dir);
}

TEST(LMOutput, ShowsAndReadsItsFields) {
  auto output = std::make_shared<LMOutput>("{\"route\": \"a\"}", Dict{{"route", "a"}});
  EXPECT_EQ(output->repr(), "LMOutput(text='{\"route\": \"a\"}', structured_output={'route': 'a'})");
  const Value v(output);
  EXPECT_EQ(v.attr("text"), v.attr("response"));
  EXPECT_EQ(v.attr("structured_output")["route"], Value("a"));
  // A default output holds None as its structured part, and None has no such attribute.
  EXPECT_THROW(Value(std::make_shared<LMOutput>()).attr("structured_output").attr("route"), vemo_core::AttributeError);
}

TEST(ModelId, ParsesProviderSlashModel) {
  const ModelId id = ModelId::from_string("google/gemini-2.5-flash");
  EXPECT_EQ(id.provider(), ModelProvider::GOOGLE);
  EXPECT_EQ(id.name(), "gemini-2.5-flash");
  EXPECT_EQ(id.str(), "google/gemini-2.5-flash");
  EXPECT_EQ(id.repr(), "ModelId('google/gemini-2.5-flash')");
  EXPECT_EQ(ModelId::from_string("anthropic/claude-3-7-sonnet-20250219").provider(), ModelProvider::ANTHROPIC);
  EXPECT_EQ(ModelId::from_string("google/tunedModels/mine").name(), "tunedModels/mine");
  EXPECT_TRUE(id.equals(ModelId(ModelProvider::GOOGLE, "gemini-2.5-flash")));

  // In turn: no slash twice, an empty provider, an empty model, an unknown provider and a known
  // one in the wrong case.
  for (const char* bad : {"", "gemini-2.5-flash", "/gemini", "google/", "openai/gpt-4o", "Google/gemini"}) {
    EXPECT_THROW(ModelId::from_string(bad), vemo_core::ValueError) << bad;
  }
}

}  // namespace
}  // namespace vemo_inference
