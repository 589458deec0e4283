/*
 * Tests the path from configuration text to a working router, the errors for input the format
 * refuses, and the two kinds of encoder a configuration can name. CLIP is replaced by a small
 * function that looks for words, and the endpoint encoder talks to local test servers. The CLIP
 * factory is shared by the whole process, so each test that sets one clears it again at its end.
 */
#include "vemo_semantic_router/config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_testing/echo_server.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/scripted_http_service.hpp"

namespace vemo_semantic_router {
namespace {

using vemo_core::List;
using vemo_core::Value;
using vemo_testing::message_of;

// A CLIP model that places "cat" texts on one axis and "car" texts on another.
class FakeClip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory captures the fixture and notes each model name it is asked for, which lets a
    // test count how often models are made.
    set_clip_factory([this](const std::string& model_name) -> ClipModel {
      models.push_back(model_name);
      return [](const List& docs) {
        std::vector<Embedding> out;
        for (const Value& doc : docs) {
          const std::string text = doc.is_str() ? doc.as_str() : "";
          // The constant third component keeps the vector of a text with neither word from being
          // all zeros. The cosine between such a vector and that of a "cat" text is about 0.1,
          // under the CLIP encoder's default threshold of 0.2.
          out.push_back({text.find("cat") != std::string::npos ? 1.0 : 0.0,
                         text.find("car") != std::string::npos ? 1.0 : 0.0, 0.1});
        }
        return out;
      };
    });
    // The process id keeps test runs going on at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("vemo_sr_config_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The factory holds a pointer to this fixture, so it must be cleared before the fixture is
    // destroyed.
    set_clip_factory(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is returned. Binary mode writes the bytes unchanged.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::vector<std::string> models;
  std::filesystem::path dir_;
};

TEST_F(FakeClip, JsonAndYamlFilesGiveTheSameRouter) {
  const std::string json = write("r.json", R"({"encoder": {"type": "clip", "model_name": "ViT-B/32"},
    "routes": [{"name": "pets", "utterances": ["a cat", "cats"]}, {"name": "vehicles", "utterances": ["a car"],
    "score_threshold": 0.9}], "top_k": 2})");
  // The same content in mixed YAML styles: flow and block lists, quoted and plain texts.
  const std::string yaml = write("r.yaml", R"(encoder:
  type: clip
  model_name: ViT-B/32
routes:
  - name: pets
    utterances: ["a cat", cats]
  - name: vehicles
    utterances:
      - a car
    score_threshold: 0.9
top_k: 2
)");
  // Both routers are built before the first pass of the loop, the JSON one first.
  for (const SemanticRouterPtr& router : {router_from_json_file(json), router_from_yaml_file(yaml)}) {
    EXPECT_EQ((*router)(Value("my cat")).name, "pets");
    EXPECT_EQ((*router)(Value("red car")).name, "vehicles");
    EXPECT_EQ((*router)(Value("nothing")).name, "");
    EXPECT_EQ(router->top_k(), 2);
    // The written configuration spells out what the files left open: the encoder's name and
    // threshold, empty metadata, the "sum" aggregation, and null for the threshold "pets" does not
    // set.
    EXPECT_EQ(vemo_core::to_json(router->to_config()),
              R"({"encoder": {"type": "clip", "name": "clip", "model_name": "ViT-B/32", "score_threshold": 0.2}, )"
              R"("routes": [{"name": "pets", "utterances": ["a cat", "cats"], "metadata": {}, "score_threshold": null}, )"
              R"({"name": "vehicles", "utterances": ["a car"], "metadata": {}, "score_threshold": 0.9}], "top_k": 2, )"
              R"("aggregation": "sum"})");
  }
  // One entry per router: the model is made with the encoder, and the queries above do not ask the
  // factory again.
  EXPECT_EQ(models, (std::vector<std::string>{"ViT-B/32", "ViT-B/32"}));
}

TEST_F(FakeClip, RefusesWhatTheFormatDoesNotHold) {
  struct Case {
    std::string json;
    std::string message;
  };
  // Whole messages are compared, so each case also fixes which check speaks. The one with
  // `api_key` fails before an encoder exists, and the last one gets as far as the router's
  // constructor, whose `TypeError` comes back as a `ValueError`.
  const Case cases[] = {
      {R"([])", "The router configuration must be a mapping, got list"},
      {R"({"routes": []})", "The router configuration needs 'encoder'."},
      {R"({"encoder": {"type": "clip"}, "key": "k"})", "Unknown key 'key' in the router configuration."},
      {R"({"encoder": {"type": "module", "path": "x.so"}})",
       "Unsupported encoder type 'module': expected 'huggingface_endpoint' or 'clip'."},
      {R"({"encoder": {"type": "huggingface_endpoint", "url": "http://h", "api_key": "k"}})",
       "Unknown key 'api_key' in the encoder."},
      {R"({"encoder": {"type": "clip"}, "routes": [{"name": "a", "utterances": "x"}]})",
       "The route's 'utterances' must be a list of texts, got str."},
      {R"({"encoder": {"type": "clip"}, "top_k": "5"})",
       "The router configuration is invalid: SemanticRouter() argument 'top_k' must be int, not str"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of<vemo_core::ValueError>([&] { router_from_config(parse_json_config(c.json)); }), c.message)
        << c.json;
  }
  // A byte-order mark is valid UTF-8, so it passes the encoding check and fails in the JSON
  // parser. The lone 0xFF byte is stopped by the encoding check, and the unclosed list by the YAML
  // parser.
  EXPECT_THROW(parse_json_config("\xEF\xBB\xBF{}"), vemo_core::JSONDecodeError);
  EXPECT_THROW(parse_yaml_config("a: \xFF"), vemo_core::UnicodeError);
  EXPECT_THROW(parse_yaml_config("a: [1"), vemo_core::ValueError);
  EXPECT_THROW(router_from_json_file((dir_ / "missing.json").string()), vemo_core::FileNotFoundError);
  // The quoted '1' stays a text while the plain 1 becomes an integer.
  EXPECT_EQ(vemo_core::repr(parse_yaml_config("a: '1'\nb: 1\nc: 1.5\nd: ~\ne: true\nf: text")),
            "{'a': '1', 'b': 1, 'c': 1.5, 'd': None, 'e': True, 'f': 'text'}");
}

TEST(YamlConfig, AliasesExpandWithinABound) {
  // Shared lists read as copies; aliases of aliases of aliases (ten to the ninth values from 500 bytes) are refused
  // before they are built.
  EXPECT_EQ(vemo_core::repr(parse_yaml_config("common: &c [hi, hello]\ngreeting: *c\nwelcome: *c")),
            "{'common': ['hi', 'hello'], 'greeting': ['hi', 'hello'], 'welcome': ['hi', 'hello']}");
  std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level lists the one below ten times, so `a1` stands for 100 texts and `a8` for ten to the
  // ninth. The finished text has 511 bytes and is allowed 102,044 values. The levels up to `a3`
  // use 12,349 of them, and the budget runs out inside `a4`, which alone needs over 111,000.
  for (int level = 1; level < 9; ++level) {
    const std::string below = "*a" + std::to_string(level - 1);
    laughs += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [" + below;
    for (int i = 1; i < 10; ++i) laughs += ", " + below;
    laughs += "]\n";
  }
  EXPECT_EQ(message_of<vemo_core::ValueError>([&] { parse_yaml_config(laughs); }),
            "The YAML configuration cannot be read: its aliases expand to too many values.");
}

TEST(ClipEncoder, WithoutAFactoryIsAnImportErrorAndTheFactorysErrorsPass) {
  // Cleared first, so the outcome does not depend on a factory set earlier in the process.
  set_clip_factory(nullptr);
  EXPECT_THROW(CLIPEncoder(), vemo_core::ImportError);
  // The encoder calls the factory in its constructor, and what the factory throws arrives with its
  // kind and message unchanged.
  set_clip_factory([](const std::string&) -> ClipModel { throw vemo_core::OSError("no weights"); });
  EXPECT_EQ(message_of<vemo_core::OSError>([] { CLIPEncoder(); }), "no weights");
  set_clip_factory(nullptr);
}

TEST(HFEndpointEncoder, PostsJsonAndSendsOnlyARealKey) {
  // The answers are given out in order: the first to `keyed`, the second to `unkeyed`, and the 503
  // to the second call of `keyed`.
  vemo_testing::ScriptedHttpService service({vemo_testing::HttpAnswer::json("[[0.5, 1]]"),
                                             vemo_testing::HttpAnswer::json("[[1, 2]]"),
                                             vemo_testing::HttpAnswer::json(R"({"error": "down"})", 503)});
  HFEndpointEncoder keyed("tei", service.base_url() + "/embed", "secret-key", 0.5);
  HFEndpointEncoder unkeyed("tei", service.base_url() + "/embed", "<empty>", 0.5);
  EXPECT_EQ(keyed(List{"hi"}), (std::vector<Embedding>{{0.5, 1}}));
  // `query` returns the decoded answer itself, so the integers stay integers, while calling the
  // encoder gives embeddings of doubles.
  EXPECT_EQ(vemo_core::repr(unkeyed.query(vemo_core::Dict{{"inputs", "x"}})), "[[1, 2]]");
  const std::string failure = message_of<vemo_core::OSError>([&] { keyed(List{"hi"}); });
  EXPECT_EQ(failure, "The embeddings endpoint " + service.base_url() + "/embed answered 503 Service Unavailable: " +
                         R"({"error": "down"})");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  // A list of one text is sent as a bare text, not as a list.
  EXPECT_EQ(requests[0].body, R"({"inputs": "hi", "parameters": {}})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-key");
  // The key `<empty>` counts as no key, so no bearer value is sent.
  EXPECT_EQ(requests[1].header("Authorization"), "");
  EXPECT_EQ(unkeyed.repr().find("secret"), std::string::npos);
}

TEST(HFEndpointEncoder, AnEchoedKeyReachesNoErrorText) {
  constexpr const char* CANARY = "hf_canary0123456789";
  for (const auto& shape : {vemo_testing::EchoServer::text(), vemo_testing::EchoServer::json_error()}) {
    const vemo_testing::EchoServer echo(shape);
    // The key is placed in both the address and the header, and the server echoes the request in
    // its answer, so it could reach the error text by two ways. The two shapes cover an echo as
    // plain text and one inside a JSON error.
    HFEndpointEncoder encoder("tei", echo.base_url() + "/embed?api_key=" + CANARY, CANARY, 0.5);
    const std::string failure = message_of<vemo_core::OSError>([&] { encoder(List{"hi"}); });
    // Searching backwards from position 0 matches only at the start, so this checks a prefix. The
    // address in the encoder's own words leaves out the query part.
    EXPECT_EQ(failure.rfind("The embeddings endpoint " + echo.base_url() + "/embed answered 400 Bad Request: ", 0), 0u)
        << failure;
    // The masked forms show that the echo did reach the message. Without these two checks, the
    // last one would also pass if the server's answer were simply dropped.
    EXPECT_NE(failure.find("POST " + echo.base_url() + "/embed?api_key=***"), std::string::npos) << failure;
    EXPECT_NE(failure.find("Authorization: ***"), std::string::npos) << failure;
    EXPECT_EQ(failure.find(CANARY), std::string::npos) << failure;
  }
}

}  // namespace
}  // namespace vemo_semantic_router
