#include "vemo_googletrans/translator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemo_http/http.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scripted_http_service.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_googletrans {
namespace {

using vemo_testing::HttpAnswer;
using vemo_testing::ScriptedHttpService;

TEST(GoogleTranslateClient, SendsTheGtxQueryAndJoinsTheSegments) {
  ScriptedHttpService service({HttpAnswer::json(
      R"([[["Bonjour le monde. ","Hello world. ",null,null,10],["Ça va ?","How are you?",null,null,3]],null,"en",)"
      R"(null,null,null,null,[]])")});
  const Translator client(service.base_url());
  const Translated translated = vemo_testing::run(client.translate("Hello world. How are you?", "fr"));
  EXPECT_EQ(translated.text, "Bonjour le monde. Ça va ?");
  EXPECT_EQ(translated.src, "en");  // detected
  EXPECT_EQ(translated.dest, "fr");
  EXPECT_EQ(translated.origin, "Hello world. How are you?");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/translate_a/single?client=gtx&sl=auto&tl=fr&dt=t&q=Hello%20world.%20How%20are%20you%3F");
}

TEST(GoogleTranslateClient, AGivenSourceIsSentAndKept) {
  ScriptedHttpService service(
      {HttpAnswer::json(R"([[["Hallo","Bonjour",null,null,1]],null,"fr"])"), HttpAnswer::json(R"([null,null,"en"])")});
  const Translator client(service.base_url());
  const Translated translated = vemo_testing::run(client.translate("Bonjour & merci", "de", "fr"));
  EXPECT_EQ(translated.text, "Hallo");
  EXPECT_EQ(translated.src, "fr");
  EXPECT_EQ(service.requests()[0].target, "/translate_a/single?client=gtx&sl=fr&tl=de&dt=t&q=Bonjour%20%26%20merci");
  // An empty text comes back without segments.
  EXPECT_EQ(vemo_testing::run(client.translate("", "de")).text, "");
}

TEST(GoogleTranslateClient, FailuresKeepTheirKinds) {
  ScriptedHttpService service({HttpAnswer::json("<html>Too many requests</html>", 429), HttpAnswer::json("not json"),
                               HttpAnswer::json(R"({"sentences": []})"), HttpAnswer::json(R"([[[42, "Hello"]]])")});
  const Translator client(service.base_url());
  EXPECT_THROW(vemo_testing::run(client.translate("Hello", "fr")), vemo_http::HttpStatusError);
  EXPECT_THROW(vemo_testing::run(client.translate("Hello", "fr")), vemo_core::JSONDecodeError);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        vemo_testing::message_of<vemo_core::ValueError>([&] { vemo_testing::run(client.translate("Hello", "fr")); }),
        "The translation service sent a reply of an unexpected shape.");
  }
  const Translator nobody(vemo_testing::refused_base_url());
  EXPECT_THROW(vemo_testing::run(nobody.translate("Hello", "fr")), vemo_core::ConnectionError);
}

}  // namespace
}  // namespace vemo_googletrans
