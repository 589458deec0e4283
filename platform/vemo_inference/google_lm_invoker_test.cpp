/*
 * Runs GoogleLMInvoker against local HTTP servers and checks both sides of each exchange: the
 * request it sends, and the output or error it makes of the answer. A test usually scripts the
 * answers, builds an invoker whose base URL points at that server, drives `invoke` to its end with
 * `run`, then reads back what the server recorded. Three kinds of server are used: one that plays
 * scripted answers, one that checks the requested schema before it answers, and one that builds
 * its answer from the request it got. Request bodies are mostly compared as exact text, so member
 * order and spacing count as part of the expected result.
 */
#include "vemo_inference/google_lm_invoker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include <unistd.h>

#include "vemo_testing/echo_server.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/http_server.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scripted_http_service.hpp"
#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_inference {
namespace {

using namespace std::chrono_literals;
using vemo_core::Bytes;
using vemo_core::Dict;
using vemo_core::FieldKind;
using vemo_core::List;
using vemo_core::RecordType;
using vemo_core::Value;
using vemo_testing::HttpAnswer;
using vemo_testing::ScriptedHttpService;

// Every invoker here that has a key uses this one text, so a test can look for it in an error
// message to prove that the key did not leak.
constexpr const char* KEY = "AIza-test-key";


// A generateContent reply whose one candidate says `text`.
HttpAnswer candidate(const std::string& text) {
  // The reply text is serialised as a JSON string inside the outer JSON, so a structured reply
  // such as {"a": 1} arrives escaped and has to be parsed a second time by the invoker.
  return HttpAnswer::json(vemo_core::to_json(
      Dict{{"candidates", List{Dict{{"content", Dict{{"parts", List{Dict{{"text", text}}}}, {"role", "model"}}},
                                    {"finishReason", "STOP"}}}},
           {"usageMetadata", Dict{{"totalTokenCount", 12}}}}));
}

// With the default of no retries, an error answer surfaces after a single request, so one scripted
// answer is enough for an error case. Tests that need another model name or server build their
// invoker directly.
GoogleLMInvoker invoker_for(const ScriptedHttpService& service, vemo_core::RecordTypePtr schema = nullptr,
                            int max_retries = 0) {
  EndpointSettings endpoint;
  // The version segment belongs to the base URL, as in GOOGLE_BASE_URL; the invoker adds only the
  // resource and method, giving /v1beta/models/gemini-2.5-flash:generateContent.
  endpoint.base_url = service.base_url() + "/v1beta";
  // Millisecond waits keep a retrying test fast. The 2 ms maximum also caps a wait that the
  // service itself asks for, which the rate limit test relies on.
  endpoint.first_backoff = 1ms;
  endpoint.max_backoff = 2ms;
  return GoogleLMInvoker(KEY, "gemini-2.5-flash", std::move(schema), vemo_core::RetryConfig(max_retries),
                         std::move(endpoint));
}

// A record that holds a list of records, so one schema covers nesting, a description, a nullable
// field and an optional field. The expected schema text and record texts in the tests below depend
// on these names and on their order.
vemo_core::RecordTypePtr transcripts_type() {
  auto segment =
      RecordType::define("AudioTranscript", {{.name = "text", .kind = FieldKind::Str, .description = "What was said."},
                                             {.name = "start_time", .kind = FieldKind::Float},
                                             {.name = "end_time", .kind = FieldKind::Float},
                                             {.name = "lang_id", .kind = FieldKind::Str, .nullable = true}});
  // The list may be missing from a reply because it is not required and has a default; the outer
  // schema therefore carries no "required" member. Nullable is a separate matter: `lang_id` may be
  // null but still counts as required.
  return RecordType::define("AudioTranscripts", {{.name = "audio_transcripts",
                                                  .kind = FieldKind::List,
                                                  .item_kind = FieldKind::Record,
                                                  .record_type = segment,
                                                  .required = false,
                                                  .default_factory = [] { return Value(List()); }}});
}

// Two calls go through one invoker: a plain string, which becomes a single user turn, and a full
// conversation with system, user and assistant messages. The requests are checked together at the
// end, in the order they were sent.
TEST(GoogleLMInvoker, SendsTheDocumentedRequest) {
  ScriptedHttpService service({candidate("Hello"), candidate("again")});
  GoogleLMInvoker invoker = invoker_for(service);
  const Value reply = vemo_testing::run(invoker.invoke("Say hello"));
  ASSERT_TRUE(reply.is<LMOutput>());
  EXPECT_EQ(reply.as<LMOutput>()->text, "Hello");
  EXPECT_TRUE(reply.as<LMOutput>()->structured_output.is_none());

  // The process id in the directory name keeps test processes that run at the same time from
  // sharing, or deleting, each other's file.
  const auto dir = std::filesystem::temp_directory_path() / ("vemo_gemini_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the attachment below is made from it.
  std::ofstream(dir / "talk.flac", std::ios::binary) << "fLaC-audio";
  // The user message mixes a link, a file, text, raw bytes and an empty text. The bytes are the
  // PNG signature and come with no name or type, yet image/png is expected for them. The empty
  // text must leave no part behind in the request.
  Messages messages{
      Message::system("Transcribe."),
      Message::user(List{Value(Attachment::from_url("https://youtu.be/abc123")),
                         Value(Attachment::from_path(dir / "talk.flac")), "Please.", Bytes("\x89PNG\r\n\x1a\n"), ""}),
      std::make_shared<Message>(MessageRole::ASSISTANT, List{"Sure."})};
  vemo_testing::run(invoker.invoke(std::move(messages)));
  // The directory goes only after the call has finished, so it does not matter whether the
  // attachment reads its file when created or when sent.
  std::filesystem::remove_all(dir);

  const auto requests = service.requests();
  // An assertion rather than an expectation: the lines below index both requests, and a missing
  // one would be read out of range.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1beta/models/gemini-2.5-flash:generateContent");  // no key in the query
    EXPECT_EQ(request.header("x-goog-api-key"), KEY);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
  // Without a system message or a schema the body holds "contents" alone: no empty
  // systemInstruction and no generationConfig.
  EXPECT_EQ(requests[0].body, R"({"contents": [{"role": "user", "parts": [{"text": "Say hello"}]}]})");
  // The system text leaves the list of turns and becomes systemInstruction, parts keep the order
  // of the message's contents, and the assistant role is renamed "model". The link goes out as a
  // bare fileUri with no MIME type, while both inline parts carry one.
  EXPECT_EQ(requests[1].body,
            R"({"systemInstruction": {"parts": [{"text": "Transcribe."}]}, "contents": [{"role": "user", "parts": [)"
            R"({"fileData": {"fileUri": "https://youtu.be/abc123"}}, )"
            R"({"inlineData": {"mimeType": "audio/flac", "data": ")" +
                vemo_core::base64_encode("fLaC-audio") +
                R"("}}, {"text": "Please."}, )"
                R"({"inlineData": {"mimeType": "image/png", "data": ")" +
                vemo_core::base64_encode("\x89PNG\r\n\x1a\n") +
                R"("}}]}, )"
                R"({"role": "model", "parts": [{"text": "Sure."}]}]})");
}

// Follows one schema through both directions: the record type goes out as responseSchema, and the
// JSON reply comes back as an instance of that same type, with the raw reply text kept beside it.
TEST(GoogleLMInvoker, AsksForTheResponseSchemaAndGivesARecord) {
  const std::string reply_json =
      R"({"audio_transcripts": [{"text": "Hi.", "start_time": 0, "end_time": 1.5, "lang_id": "en"}]})";
  ScriptedHttpService service({candidate(reply_json)});
  const auto schema = transcripts_type();
  GoogleLMInvoker invoker = invoker_for(service, schema);
  const Value reply = vemo_testing::run(invoker.invoke("transcribe"));

  const auto output = reply.as<LMOutput>();
  ASSERT_TRUE(output);
  EXPECT_EQ(output->text, reply_json);
  const auto record = output->structured_output.as<vemo_core::Record>();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->type(), schema);
  // The reply gives `start_time` as the integer 0, and the record shows 0.0: a whole number is
  // accepted for a Float field and converted.
  EXPECT_EQ(vemo_core::repr(output->structured_output.attr("audio_transcripts")),
            "[AudioTranscript(text='Hi.', start_time=0.0, end_time=1.5, lang_id='en')]");

  // Only generationConfig matters here, so the body is parsed and that member written out again.
  // The comparison relies on parsing and writing to keep the order of members.
  const Value body = vemo_core::parse_json(service.requests()[0].body);
  // The nullable `lang_id` is listed under "required", while the outer object has no "required" at
  // all because its one field has a default. "propertyOrdering" repeats the field order at both
  // levels.
  EXPECT_EQ(vemo_core::to_json(body["generationConfig"]),
            R"({"responseMimeType": "application/json", "responseSchema": {"type": "OBJECT", "properties": )"
            R"({"audio_transcripts": {"type": "ARRAY", "items": {"type": "OBJECT", "properties": )"
            R"({"text": {"type": "STRING", "description": "What was said."}, "start_time": {"type": "NUMBER"}, )"
            R"("end_time": {"type": "NUMBER"}, "lang_id": {"type": "STRING", "nullable": true}}, )"
            R"("propertyOrdering": ["text", "start_time", "end_time", "lang_id"], )"
            R"("required": ["text", "start_time", "end_time", "lang_id"]}}}, )"
            R"("propertyOrdering": ["audio_transcripts"]}})");
}

// generateContent as the service checks a requested shape: responseSchema is its OpenAPI subset (known keys only,
// upper-case types, objects with properties), responseJsonSchema is JSON Schema, and only one of them may be set.
// Every request is answered with `reply`.
class FakeGeminiGenerate {
 public:
  // The handler accepts a POST to any path, since this class checks the body and not the URL. It
  // captures `this`, so the object has to stay where it was built for as long as the server runs.
  explicit FakeGeminiGenerate(std::string reply)
      : reply_(std::move(reply)), server_([this](httplib::Server& s) {
          s.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        }) {}

  std::string base_url() const { return server_.base_url() + "/v1beta"; }
  std::string last_body() const {
    // The server handles requests on its own threads, so the body is copied out under the lock
    // that `answer` takes to write it.
    std::lock_guard lock(mutex_);
    return last_body_;
  }

 private:
  // The first fault of an OpenAPI schema, or the empty text.
  static std::string schema_fault(const Value& schema, const std::string& at) {
    // "additionalProperties" is absent from this list, so a schema that marks an open mapping with
    // it is refused when sent as responseSchema. Unknown names are checked before types, so they
    // are the first to be reported.
    static const std::vector<std::string> known = {"type",  "format",           "title",    "description", "nullable",
                                                   "enum",  "maxItems",         "minItems", "properties",  "required",
                                                   "anyOf", "propertyOrdering", "items",    "minimum",     "maximum"};
    static const std::vector<std::string> types = {"STRING", "NUMBER", "INTEGER", "BOOLEAN", "ARRAY", "OBJECT", "NULL"};
    for (const auto& [key, value] : schema.as_dict()) {
      if (std::find(known.begin(), known.end(), key.as_str()) == known.end()) {
        return "Invalid JSON payload received. Unknown name \"" + key.as_str() + "\" at '" + at + "'";
      }
    }
    // A schema built from alternatives may leave out its own type. Any other needs one of the
    // upper-case names, so "string" in lower case is refused just like a missing type.
    const Value type = schema.as_dict().get("type");
    if (schema.as_dict().find("anyOf") == nullptr &&
        (!type.is_str() || std::find(types.begin(), types.end(), type.as_str()) == types.end())) {
      return at + ".type: must be specified";
    }
    // A free-form mapping is an object with no named properties, which this rule turns down; such
    // a record type has to travel as responseJsonSchema instead.
    if (type == Value("OBJECT")) {
      const Value properties = schema.as_dict().get("properties");
      if (!properties.is_dict() || properties.as_dict().empty()) {
        return at + ".properties: should be non-empty for OBJECT type";
      }
      for (const auto& [name, member] : properties.as_dict()) {
        // The path grows with each level, so a message names the exact place. For the transcripts
        // type, a segment's text field is reached as
        // ...response_schema.properties["audio_transcripts"].items.properties["text"]. The first
        // fault found ends the walk.
        std::string fault = schema_fault(member, at + ".properties[\"" + name.as_str() + "\"]");
        if (!fault.empty()) return fault;
      }
    }
    if (const Value* items = schema.as_dict().find("items")) return schema_fault(*items, at + ".items");
    return "";
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    {
      // The lock covers only the store; parsing and checking work on the request itself and need
      // no protection. The body is kept even when the request is then refused.
      std::lock_guard lock(mutex_);
      last_body_ = req.body;
    }
    const Value config = vemo_core::parse_json(req.body)["generationConfig"];
    std::string fault;
    if (config.is_dict()) {
      // Both pointers lead into `config`, which outlives their use, and are null when the member
      // is absent. That separates a member that was not sent from one with an unusual value.
      const Value* schema = config.as_dict().find("responseSchema");
      const Value* json_schema = config.as_dict().find("responseJsonSchema");
      if (schema != nullptr && json_schema != nullptr) {
        fault = "generation_config: response_schema and response_json_schema cannot both be set";
      } else if ((schema != nullptr || json_schema != nullptr) &&
                 config.as_dict().get("responseMimeType") != Value("application/json")) {
        fault = "generation_config.response_mime_type: must be application/json with a response schema";
      } else if (schema != nullptr) {
        // Only responseSchema is walked. A responseJsonSchema passes once it stands alone and the
        // MIME type is right, and its content is left for the test to compare.
        fault = schema_fault(*schema, "GenerateContentRequest.generation_config.response_schema");
      }
    }
    // A refusal has the error body of the real service, so the invoker raises from `invoke` and
    // the test stops there with the faulty path in the message.
    if (!fault.empty()) {
      res.status = 400;
      res.set_content(
          vemo_core::to_json(
              Dict{{"error", Dict{{"code", 400}, {"message", "* " + fault + "\n"}, {"status", "INVALID_ARGUMENT"}}}}),
          "application/json");
      return;
    }
    res.set_content(candidate(reply_).body, "application/json");
  }

  std::string reply_;
  mutable std::mutex mutex_;
  std::string last_body_;
  vemo_testing::HttpServer server_;  // last: its handler uses the members above
};

// Each case sends one record type to a service that enforces the schema rules, then checks which
// member carried the shape and that the reply still became the right record. Only the type with
// fixed fields fits responseSchema; a mapping or an any-value field, even as a list item, moves
// the whole schema to responseJsonSchema.
TEST(GoogleLMInvoker, AsksForAShapeTheServiceTakes) {
  // Every entity has the plain `name` field first and one extra field after it, so the extra field
  // alone decides which schema member is used.
  const auto entity = [](vemo_core::FieldSpec extra) {
    return RecordType::define("Entity", {{.name = "name", .kind = FieldKind::Str}, std::move(extra)});
  };
  struct Case {
    std::string name;
    vemo_core::RecordTypePtr schema;
    std::string reply;
    std::string record;
    std::string config;  // the generationConfig sent, or only the name of its schema member
  };
  const Case cases[] = {
      {"fixed fields", transcripts_type(), R"({"audio_transcripts": []})", "AudioTranscripts(audio_transcripts=[])",
       "responseSchema"},
      {"a free-form mapping",
       entity({.name = "attributes", .kind = FieldKind::Dict, .description = "Anything else known."}),
       R"({"name": "Ada", "attributes": {"born": 1815}})", "Entity(name='Ada', attributes={'born': 1815})",
       // Standard JSON Schema, the mapping open to any key.
       R"({"responseMimeType": "application/json", "responseJsonSchema": {"title": "Entity", "type": "object", )"
       R"("properties": {"name": {"type": "string"}, "attributes": {"type": "object", "description": )"
       R"("Anything else known.", "additionalProperties": true}}, "required": ["name", "attributes"]}})"},
      {"a nullable mapping", entity({.name = "attributes", .kind = FieldKind::Dict, .nullable = true}),
       R"({"name": "Ada", "attributes": null})", "Entity(name='Ada', attributes=None)", "responseJsonSchema"},
      {"an any-value field", entity({.name = "value", .kind = FieldKind::Any}), R"({"name": "Ada", "value": [1, "x"]})",
       "Entity(name='Ada', value=[1, 'x'])", "responseJsonSchema"},
      {"a list of any values", entity({.name = "values", .kind = FieldKind::List}),
       R"({"name": "Ada", "values": [true]})", "Entity(name='Ada', values=[True])", "responseJsonSchema"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, as its reply is fixed at construction and `last_body` must come
    // from this case's request.
    FakeGeminiGenerate service(c.reply);
    EndpointSettings endpoint;
    endpoint.base_url = service.base_url();
    GoogleLMInvoker invoker(KEY, "gemini-2.5-flash", c.schema, vemo_core::RetryConfig(), endpoint);
    const Value reply = vemo_testing::run(invoker.invoke("x"));
    EXPECT_EQ(vemo_core::repr(reply.as<LMOutput>()->structured_output), c.record);
    const Value config = vemo_core::parse_json(service.last_body())["generationConfig"];
    // A leading brace marks a complete expected configuration; anything else is taken as a member
    // name.
    if (c.config.starts_with("{")) {
      EXPECT_EQ(vemo_core::to_json(config), c.config);
    } else {
      // Two members are the MIME type and one schema member, so finding the expected name below
      // also proves that the other schema member was not sent.
      EXPECT_EQ(config.as_dict().size(), 2u);
      EXPECT_NE(config.as_dict().find(c.config), nullptr);
    }
  }
}

// Covers failures at different depths: an HTTP error status, a body that is not JSON, a valid
// reply with no answer in it, and an answer that does not match the schema.
TEST(GoogleLMInvoker, RepliesOfTheWrongShapeRaiseTheirKinds) {
  struct Case {
    std::string name;
    HttpAnswer answer;
    bool with_schema;
    std::string error_kind;
    std::string message;
  };
  // The two JSONDecodeError cases differ in their source. Unreadable model text gives the bare
  // parser message, while an unreadable HTTP body gets "The Gemini API answered with invalid JSON"
  // in front. The candidate without text does have a part, but it is marked as a thought, so
  // nothing is left to return. An empty `message` means that only the error kind is checked.
  const Case cases[] = {
      {"structured reply that is not JSON", candidate("Sorry, no."), true, "JSONDecodeError",
       "Expecting value: line 1 column 1 (char 0)"},
      {"structured reply that does not fit", candidate(R"({"audio_transcripts": [{"text": 3}]})"), true,
       "ValidationError", ""},
      {"blocked prompt", HttpAnswer::json(R"({"promptFeedback": {"blockReason": "SAFETY"}})"), false, "ValueError",
       "The Gemini API gave no answer (blocked: SAFETY)"},
      {"candidate without text",
       HttpAnswer::json(R"({"candidates": [{"content": {"parts": [{"text": "plan", "thought": true}]}, )"
                  R"("finishReason": "MAX_TOKENS"}]})"),
       false, "ValueError", "The Gemini API gave no answer (finish reason: MAX_TOKENS)"},
      {"body that is not JSON", HttpAnswer::json("<html>"), false, "JSONDecodeError",
       "The Gemini API answered with invalid JSON: Expecting value: line 1 column 1 (char 0)"},
      {"service error",
       HttpAnswer::json(R"({"error": {"code": 429, "message": "Quota exceeded.", "status": )"
                  R"("RESOURCE_EXHAUSTED"}})",
                  429),
       false, "OSError", "Gemini API answered 429 Too Many Requests: RESOURCE_EXHAUSTED: Quota exceeded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpService service({c.answer});
    GoogleLMInvoker invoker = invoker_for(service, c.with_schema ? transcripts_type() : nullptr);
    try {
      vemo_testing::run(invoker.invoke("x"));
      // Records the failure without throwing, so the catch below does not see it and the remaining
      // cases still run.
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      // The kind is compared as text because the table names it that way; the message is added to
      // the output to show what was raised instead.
      EXPECT_EQ(vemo_core::error_kind(e), c.error_kind) << e.what();
      if (!c.message.empty()) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
      // Checked for every case, including those whose message is not compared.
      EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos);
    }
  }
}

// The server sends the request text back, headers and key included, in the field that the invoker
// quotes as its reason. The message may show the echo but not the key's value.
TEST(GoogleLMInvoker, AnEchoedKeyReachesNoReasonItQuotes) {
  // Replies that put the echo of their request where a message quotes the reason for no answer.
  struct Case {
    // Builds the reply around the echoed request, putting it into blockReason in one case and
    // finishReason in the other.
    std::function<Dict(const std::string& echo)> reply;
    const char* shown;  // how the message starts
  };
  const Case cases[] = {
      {[](const std::string& echo) {
         return Dict{{"promptFeedback", Dict{{"blockReason", echo}}}};
       },
       "The Gemini API gave no answer (blocked: POST http://"},
      {[](const std::string& echo) {
         return Dict{{"candidates", List{Dict{{"content", Dict{{"parts", List()}}}, {"finishReason", echo}}}}};
       },
       "The Gemini API gave no answer (finish reason: POST http://"},
  };
  for (const Case& c : cases) {
    // The handler holds references to `c` and is used only within this pass of the loop, while `c`
    // is still valid.
    const vemo_testing::EchoServer echo(
        [&](const std::string& request) { return HttpAnswer::json(vemo_core::to_json(c.reply(request))); });
    EndpointSettings endpoint;
    endpoint.base_url = echo.base_url() + "/v1beta";
    GoogleLMInvoker invoker(KEY, "gemini-2.5-flash", nullptr, vemo_core::RetryConfig(), std::move(endpoint));
    const std::string message =
        vemo_testing::message_of<vemo_core::ValueError>([&] { vemo_testing::run(invoker.invoke("x")); });
    EXPECT_TRUE(message.starts_with(c.shown)) << message;
    // The header's name must be visible, which proves that the echo reached this part of the
    // message. Without this check, the next one would also pass if the echo had been dropped or
    // cut short before the key.
    EXPECT_NE(message.find("x-goog-api-key: "), std::string::npos) << message;
    EXPECT_EQ(message.find(KEY), std::string::npos) << message;
  }
}

// The parts are joined with nothing between them: "Hello" and " world" give "Hello world" because
// the space belongs to the second part. The reply has no finishReason, which is no obstacle when
// there is text.
TEST(GoogleLMInvoker, JoinsTextPartsAndLeavesThoughtsOut) {
  ScriptedHttpService service({HttpAnswer::json(
      R"({"candidates": [{"content": {"parts": [{"text": "thinking...", "thought": true}, {"text": "Hello"}, )"
      R"({"text": " world"}]}}]})")});
  GoogleLMInvoker invoker = invoker_for(service);
  EXPECT_EQ(vemo_testing::run(invoker.invoke("hi")).as<LMOutput>()->text, "Hello world");
}

// One refusal followed by one success, with exactly one retry allowed. The result, the number of
// requests and the logged wait together show that the retry happened and how its delay was chosen.
TEST(GoogleLMInvoker, RetriesARateLimitAfterTheWaitItAsksFor) {
  // Gemini's quota answer: the wait is in the body's RetryInfo, not in a Retry-After header.
  const std::string quota_exceeded =
      R"({"error": {"code": 429, "message": "You exceeded your current quota.", "status": "RESOURCE_EXHAUSTED", )"
      R"("details": [{"@type": "type.googleapis.com/google.rpc.QuotaFailure", "violations": [{"quotaMetric": )"
      R"("generativelanguage.googleapis.com/generate_content_free_tier_requests", "quotaValue": "10"}]}, )"
      R"({"@type": "type.googleapis.com/google.rpc.Help", "links": [{"description": "Learn more", )"
      R"("url": "https://ai.google.dev/gemini-api/docs/rate-limits"}]}, )"
      R"({"@type": "type.googleapis.com/google.rpc.RetryInfo", "retryDelay": "13s"}]}})";
  ScriptedHttpService service({HttpAnswer::json(quota_exceeded, 429), candidate("ok")});
  GoogleLMInvoker invoker = invoker_for(service, nullptr, /*max_retries=*/1);
  // Has to exist before the call, since the warning is written while `invoke` is waiting to retry.
  vemo_testing::LogCapture log("GoogleLMInvoker");
  EXPECT_EQ(vemo_testing::run(invoker.invoke("hi")).as<LMOutput>()->text, "ok");
  EXPECT_EQ(service.requests().size(), 2u);
  // 13 s asked for, held to the 2 ms cap of the test (the first backoff is 1 ms).
  EXPECT_EQ(
      log.messages(vemo_core::LogLevel::WARNING),
      std::vector<std::string>{"Gemini API failed with 429 Too Many Requests; retrying in 0.002 s (retry 1 of 1)."});
}

// A bare name gains the "models/" prefix, a name that already has it does not get it twice, and
// another resource kind keeps its own prefix.
TEST(GoogleLMInvoker, TakesTheModelNameWithOrWithoutItsPrefix) {
  const std::pair<const char*, const char*> cases[] = {
      {"gemini-2.5-flash", "/v1beta/models/gemini-2.5-flash:generateContent"},
      {"models/gemini-2.5-flash", "/v1beta/models/gemini-2.5-flash:generateContent"},
      {"tunedModels/my-model", "/v1beta/tunedModels/my-model:generateContent"},
  };
  for (const auto& [model, target] : cases) {
    ScriptedHttpService service({candidate("ok")});
    EndpointSettings endpoint;
    endpoint.base_url = service.base_url() + "/v1beta";
    // Built directly because `invoker_for` fixes the model name, which is what varies here.
    GoogleLMInvoker invoker(KEY, model, nullptr, vemo_core::RetryConfig(), endpoint);
    vemo_testing::run(invoker.invoke("hi"));
    // `at` checks the index, so a case that sent no request fails with an exception instead of
    // reading past the end.
    EXPECT_EQ(service.requests().at(0).target, target) << model;
  }
}

// Input that cannot make a valid request has to fail before anything is sent. The service has no
// scripted answers, and none should be needed.
TEST(GoogleLMInvoker, RefusesWhatItCannotSend) {
  ScriptedHttpService service;
  GoogleLMInvoker invoker = invoker_for(service);
  // The only message is an empty system text, so there is no turn to send.
  EXPECT_THROW(vemo_testing::run(invoker.invoke(Messages{Message::system("")})), vemo_core::ValueError);
  // The user turn is valid here, so the image bytes in the system message are the sole cause of
  // the error: a system instruction takes text only.
  Messages image_in_system{std::make_shared<Message>(MessageRole::SYSTEM, List{Bytes("GIF89a")}),
                           Message::user(List{"x"})};
  EXPECT_THROW(vemo_testing::run(invoker.invoke(std::move(image_in_system))), vemo_core::ValueError);
  // An empty key is accepted by the constructor and refused when `invoke` runs.
  GoogleLMInvoker keyless("", "gemini-2.5-flash");
  EXPECT_THROW(vemo_testing::run(keyless.invoke("x")), vemo_core::ValueError);
  // Shows that both refused calls through `invoker` stopped before the network, and did not merely
  // fail on an answer.
  EXPECT_TRUE(service.requests().empty());
  // The text form names the model and leaves the key out, so an invoker can appear in logs.
  EXPECT_EQ(invoker.repr(), "GoogleLMInvoker(model_name='gemini-2.5-flash')");
}

}  // namespace
}  // namespace vemo_inference
