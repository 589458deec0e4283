/*
 * Checks `Translator` from the outside: each test points a client at a test server's base URL,
 * drives the `translate` coroutine with `vemo_testing::run`, and compares the result, the request
 * received or the error thrown. Scripted services supply fixed replies, one per request in order,
 * so the order of the calls in a test must match its list of answers. The switch from GET to POST
 * needs an endpoint that reads its input, so `FakeTranslateEndpoint` parses either form and
 * answers with the byte count of the text, which shows whether the text arrived whole.
 */
#include "vemo_googletrans/translator.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "vemo_http/http.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/http_server.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scripted_http_service.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_googletrans {
namespace {

using vemo_testing::HttpAnswer;
using vemo_testing::ScriptedHttpService;

TEST(GoogleTranslateClient, SendsTheGtxQueryAndJoinsTheSegments) {
  // Each segment holds the translation first and the source text second. The first translation
  // carries its own trailing space, so joining "Bonjour le monde. " and "Ça va ?" without a
  // separator gives the expected text.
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
  // An ASSERT, since indexing `requests[0]` below would be undefined on an empty list.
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
  // The "&" must travel as %26: sent bare it would end `q` after "Bonjour " and start another
  // parameter.
  EXPECT_EQ(service.requests()[0].target, "/translate_a/single?client=gtx&sl=fr&tl=de&dt=t&q=Bonjour%20%26%20merci");
  // An empty text comes back without segments.
  EXPECT_EQ(vemo_testing::run(client.translate("", "de")).text, "");
}

// translate_a/single as the endpoint takes it: the parameters in the query of a GET, or the text as the form field
// "q" of a POST. A GET URL past 8 KiB is refused (414), as Google's front end refuses one past its limit. Answers
// with the length of the text it read.
class FakeTranslateEndpoint {
 public:
  FakeTranslateEndpoint()
      : server_([this](httplib::Server& s) {
          s.Get("/translate_a/single",
                [this](const httplib::Request& req, httplib::Response& res) { answer(req, req.params, res); });
          // Read as a stream, which cpp-httplib does not cap at 8 KiB as it does a form body it parses itself.
          s.Post("/translate_a/single",
                 [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                   std::string body;
                   // The body may come in several pieces. Returning true asks for the next one, so
                   // `body` is complete when `read` returns.
                   read([&](const char* data, std::size_t size) {
                     body.append(data, size);
                     return true;
                   });
                   // Starts from the query's parameters and adds the form's fields, so a `q` sent
                   // in both places counts twice and is refused by `answer`.
                   httplib::Params params = req.params;
                   if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
                     httplib::detail::parse_query_text(body, params);
                   }
                   answer(req, params, res);
                 });
        }) {}

  std::string base_url() const { return server_.base_url(); }
  std::vector<std::string> methods() const {
    std::lock_guard lock(mutex_);
    return methods_;
  }

 private:
  static std::string param(const httplib::Params& params, const std::string& name) {
    const auto found = params.find(name);
    return found != params.end() ? found->second : std::string();
  }

  void answer(const httplib::Request& req, const httplib::Params& params, httplib::Response& res) {
    {
      // Handlers run on the server's threads while the test reads the list from its own, hence the
      // lock. The method is recorded before the checks, so refused requests are listed too.
      std::lock_guard lock(mutex_);
      methods_.push_back(req.method);
    }
    // A missing parameter reads as empty and fails the comparison. `q` is counted instead, because
    // an empty text is valid but an absent or repeated one is not.
    if (param(params, "client") != "gtx" || param(params, "tl") != "fr" || params.count("q") != 1) {
      res.status = 400;
      return;
    }
    // The size is that of the decoded text in bytes, not characters: "Hello" gives "read 5 bytes",
    // and "ü" counts as two in UTF-8.
    res.set_content(
        R"([[["read )" + std::to_string(param(params, "q").size()) + R"( bytes",null,null,null,3]],null,"en"])",
        "application/json");
  }

  mutable std::mutex mutex_;
  std::vector<std::string> methods_;
  vemo_testing::HttpServer server_;  // last: its handlers use the members above
};

TEST(GoogleTranslateClient, SendsALongTextInAFormBody) {
  FakeTranslateEndpoint service;
  const Translator client(service.base_url());
  // Grows by whole sentences of 27 bytes, so no UTF-8 character is split: 741 copies make 20007
  // bytes. Its "&" would cut the form field short if it were not escaped.
  std::string long_text;
  while (long_text.size() < 20000) long_text += "Grüße & \"hello\" + world. ";
  // The URL of the second text is 2000 bytes long, of the third one byte more.
  const std::string fits(2000 - (service.base_url() + "/translate_a/single?client=gtx&sl=auto&tl=fr&dt=t&q=").size(),
                         'a');
  // The letter "a" needs no escaping, so each one adds exactly one byte to the URL and the two
  // middle texts fall on either side of the limit.
  for (const std::string& text : {std::string("Hello"), fits, fits + "a", long_text}) {
    EXPECT_EQ(vemo_testing::run(client.translate(text, "fr")).text, "read " + std::to_string(text.size()) + " bytes");
  }
  EXPECT_EQ(service.methods(), (std::vector<std::string>{"GET", "GET", "POST", "POST"}));
}

TEST(GoogleTranslateClient, FailuresKeepTheirKinds) {
  // The 429 body is not JSON either, so the first expectation also shows that the status is
  // checked before the body is parsed.
  ScriptedHttpService service({HttpAnswer::json("<html>Too many requests</html>", 429), HttpAnswer::json("not json"),
                               HttpAnswer::json(R"({"sentences": []})"), HttpAnswer::json(R"([[[42, "Hello"]]])")});
  const Translator client(service.base_url());
  EXPECT_THROW(vemo_testing::run(client.translate("Hello", "fr")), vemo_http::HttpStatusError);
  EXPECT_THROW(vemo_testing::run(client.translate("Hello", "fr")), vemo_core::JSONDecodeError);
  // Two rounds for the last two answers: an object where an array is expected, then a segment
  // whose text is the number 42.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        vemo_testing::message_of<vemo_core::ValueError>([&] { vemo_testing::run(client.translate("Hello", "fr")); }),
        "The translation service sent a reply of an unexpected shape.");
  }
  // No reply exists here: the transfer itself fails, which must stay distinct from an error
  // status.
  const Translator nobody(vemo_testing::refused_base_url());
  EXPECT_THROW(vemo_testing::run(nobody.translate("Hello", "fr")), vemo_core::ConnectionError);
}

}  // namespace
}  // namespace vemo_googletrans
