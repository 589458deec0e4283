#include "vemo_inference/google_lm_invoker.hpp"

#include <utility>

#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"
#include "vemo_inference/output_parser.hpp"
#include "vemo_inference/rest_call.hpp"

namespace vemo_inference {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

GoogleLMInvoker::GoogleLMInvoker(std::string api_key, std::string model_name, vemo_core::RecordTypePtr response_schema,
                                 vemo_core::RetryConfig retry_config, EndpointSettings endpoint)
    : api_key_(std::move(api_key)),
      model_name_(std::move(model_name)),
      retry_config_(retry_config),
      endpoint_(std::move(endpoint)) {
  // The schema lives in the base class, and `_invoke` and `get_attr` read it back through
  // `response_schema()`. A null one is not passed on, which leaves the invoker in plain text mode.
  if (response_schema) set_response_schema(std::move(response_schema));
}

std::string gemini_model_resource(const std::string& model_name) {
  if (model_name.starts_with("models/") || model_name.starts_with("tunedModels/")) return model_name;
  return "models/" + model_name;
}

std::string GoogleLMInvoker::repr() const {
  return "GoogleLMInvoker(model_name=" + vemo_core::quote_text(model_name_) + ")";
}

Value GoogleLMInvoker::get_attr(std::string_view name) const {
  if (name == "model_name") return model_name_;
  if (name == "response_schema") return vemo_core::record_type_value(response_schema());
  throw_no_attribute(name);
}

// ---------------------------------------------------------------------------------------------------------------
// Response schema

Value gemini_schema(const Value& json_schema) {
  // A value that is not a dict has nothing to translate, and this also ends the recursion.
  if (!json_schema.is_dict()) return json_schema;
  const Dict& in = json_schema.as_dict();
  // vemo_core writes a nullable field as {"anyOf": [<schema>, {"type": "null"}]}; Gemini says "nullable".
  if (const Value* any_of = in.find("anyOf"); any_of != nullptr && any_of->is_list() && any_of->as_list().size() == 2 &&
                                              any_of->as_list()[1] == Value(Dict{{"type", "null"}})) {
    // The inner schema is converted first and then marked: {"anyOf": [{"type": "string"}, {"type":
    // "null"}]} gives {"type": "STRING", "nullable": true}. The null must come second; in the
    // other order the value takes the general path below and keeps both alternatives. Of the outer
    // keys only the description is carried over, replacing one on the inner schema.
    Value out = gemini_schema(any_of->as_list()[0]);
    out.as_dict().set("nullable", true);
    if (const Value* description = in.find("description")) out.as_dict().set("description", *description);
    return out;
  }
  Dict out;
  for (const auto& [key, value] : in) {
    const std::string& name = key.as_str();
    if (name == "title") continue;  // not part of Gemini's schema object
    if (name == "type" && value.is_str()) {
      out.set("type", vemo_core::to_upper(value.as_str()));
    } else if (name == "properties" && value.is_dict()) {
      // Keys in here are field names, not schema keywords, so they are copied as they stand and
      // only their values are converted. A field that happens to be called "title" therefore
      // survives the skip above.
      Dict properties;
      List ordering;
      for (const auto& [property, schema] : value.as_dict()) {
        properties.set(property, gemini_schema(schema));
        ordering.append(property);
      }
      out.set("properties", properties);
      // Gemini orders properties alphabetically unless told otherwise; the record's order reads better.
      out.set("propertyOrdering", ordering);
    } else if (name == "items") {
      out.set("items", gemini_schema(value));
    } else if (name == "anyOf" && value.is_list()) {
      List members;
      for (const Value& member : value.as_list()) members.append(gemini_schema(member));
      out.set("anyOf", members);
    } else {
      out.set(key, value);
    }
  }
  return out;
}

// Takes the schema as `to_json_schema` writes it, before any conversion. One part that does not
// fit, however deep, makes the whole schema unfit, because a request carries a single dialect.
bool fits_gemini_schema(const Value& json_schema) {
  if (!json_schema.is_dict()) return false;
  const Dict& in = json_schema.as_dict();
  // Alternatives are judged before the type, since such a schema needs no type of its own. The
  // {"type": "null"} half of a nullable field passes, so the field fits exactly when its other
  // half does.
  if (const Value* any_of = in.find("anyOf")) {
    if (!any_of->is_list() || any_of->as_list().empty()) return false;
    for (const Value& member : any_of->as_list()) {
      if (!fits_gemini_schema(member)) return false;
    }
    return true;
  }
  const Value* type = in.find("type");
  if (type == nullptr || !type->is_str()) return false;  // any value: {}
  if (type->as_str() == "object") {
    const Value* properties = in.find("properties");
    // A bare {"type": "object"} stops here: it is a mapping with free keys, which has no
    // properties to list.
    if (properties == nullptr || !properties->is_dict() || properties->as_dict().empty()) return false;
    for (const auto& [name, schema] : properties->as_dict()) {
      if (!fits_gemini_schema(schema)) return false;
    }
  }
  if (type->as_str() == "array") {
    const Value* items = in.find("items");
    return items != nullptr && fits_gemini_schema(*items);
  }
  return true;
}

Value gemini_json_schema(const Value& json_schema) {
  // Reached for the value of "anyOf", which is a list of schemas; each one is converted in place
  // and in order.
  if (json_schema.is_list()) {
    List out;
    for (const Value& member : json_schema.as_list()) out.append(gemini_json_schema(member));
    return out;
  }
  if (!json_schema.is_dict()) return json_schema;
  Dict out;
  for (const auto& [key, value] : json_schema.as_dict()) {
    const std::string& name = key.as_str();
    if (name == "properties" && value.is_dict()) {
      // As in `gemini_schema`, the names are data and only the schemas under them are converted,
      // so a field called "items" is not taken for the keyword.
      Dict properties;
      for (const auto& [property, schema] : value.as_dict()) properties.set(property, gemini_json_schema(schema));
      out.set(key, properties);
    } else if (name == "items" || name == "anyOf") {
      out.set(key, gemini_json_schema(value));
    } else {
      out.set(key, value);
    }
  }
  // A free-form mapping, said outright rather than left to JSON Schema's default.
  if (out.get("type") == Value("object") && out.find("properties") == nullptr &&
      out.find("additionalProperties") == nullptr) {
    out.set("additionalProperties", true);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Request and reply

namespace {

Dict inline_part(const std::string& mime_type, const std::string& bytes) {
  return Dict{{"inlineData", Dict{{"mimeType", mime_type}, {"data", vemo_core::base64_encode(bytes)}}}};
}

Dict content_part(const Value& item) {
  if (item.is_str()) return Dict{{"text", item.as_str()}};
  // Raw bytes carry no type, so it is sniffed from their content; an empty result means
  // unrecognized and falls back to the generic binary type.
  if (item.is_bytes()) {
    std::string mime_type = sniff_mime_type(item.as_bytes().data);
    return inline_part(mime_type.empty() ? "application/octet-stream" : mime_type, item.as_bytes().data);
  }
  const auto attachment = item.as<Attachment>();
  if (!attachment) throw vemo_core::TypeError("Cannot send " + vemo_core::type_name(item) + " to Gemini");
  if (!attachment->is_url()) return inline_part(attachment->mime_type(), attachment->data().data);
  // A link is passed on without being downloaded, and its MIME type is sent only when the
  // attachment knows one.
  Dict file{{"fileUri", *attachment->url()}};
  if (!attachment->mime_type().empty()) file.set("mimeType", attachment->mime_type());
  return Dict{{"fileData", file}};
}

std::string request_body(const Messages& messages, const vemo_core::RecordTypePtr& schema) {
  List system_parts;
  List contents;
  for (const MessagePtr& message : messages) {
    List parts;
    for (const Value& item : message->contents()) {
      // Gemini refuses empty text parts.
      if (item.is_str() && item.as_str().empty()) continue;
      // Checked before the item is encoded, so an image in a system message fails here rather than
      // at the service.
      if (message->role() == MessageRole::SYSTEM && !item.is_str()) {
        throw vemo_core::ValueError("Gemini takes only texts in a system instruction, not " +
                                    vemo_core::type_name(item));
      }
      parts.append(content_part(item));
    }
    // A message left with nothing but empty texts disappears instead of becoming a turn without
    // parts.
    if (parts.empty()) continue;
    if (message->role() == MessageRole::SYSTEM) {
      // System messages are gathered into one instruction in their order, wherever they stood
      // among the turns.
      for (const Value& part : parts) system_parts.append(part);
    } else {
      contents.append(Dict{{"role", message->role() == MessageRole::USER ? "user" : "model"}, {"parts", parts}});
    }
  }
  // Also raised when system messages are all there is, since they never enter `contents`.
  if (contents.empty()) throw vemo_core::ValueError("A Gemini request needs a user or assistant message with content.");
  Dict body;
  if (!system_parts.empty()) body.set("systemInstruction", Dict{{"parts", system_parts}});
  body.set("contents", contents);
  if (schema) {
    const Value json_schema = to_json_schema(*schema);
    // responseSchema, in the OpenAPI dialect the service has always taken, where it can say what the record says;
    // responseJsonSchema where it cannot: a free-form mapping or an any-value field, which responseSchema refuses
    // ("properties: should be non-empty for OBJECT type").
    Dict config{{"responseMimeType", "application/json"}};
    if (fits_gemini_schema(json_schema)) {
      config.set("responseSchema", gemini_schema(json_schema));
    } else {
      config.set("responseJsonSchema", gemini_json_schema(json_schema));
    }
    body.set("generationConfig", config);
  }
  return vemo_core::to_json(body);
}

// Gives a shared none value for a missing key or a non-dict, so lookups can be chained through a
// reply of unexpected shape. The result otherwise refers into `v`, which must outlive it.
const Value& member(const Value& v, std::string_view name) {
  static const Value none;
  if (!v.is_dict()) return none;
  const Value* found = v.as_dict().find(name);
  return found != nullptr ? *found : none;
}

// The answer's text; the reasons a text quotes from it mask `secrets`, those of the request it answers.
std::string reply_text(const Value& reply, const vemo_http::Secrets& secrets) {
  const Value& candidates = member(reply, "candidates");
  if (!candidates.is_list() || candidates.as_list().empty()) {
    const Value& reason = member(member(reply, "promptFeedback"), "blockReason");
    throw vemo_core::ValueError(
        "The Gemini API gave no answer" +
        (reason.is_str() ? " (blocked: " + secrets.mask(reason.as_str()) + ")" : std::string()));
  }
  const Value& candidate = candidates.as_list()[0];
  const Value& parts = member(member(candidate, "content"), "parts");
  std::string text;
  bool any = false;
  if (parts.is_list()) {
    for (const Value& part : parts.as_list()) {
      const Value& piece = member(part, "text");
      // Thought summaries are the model's notes, not its answer.
      if (!piece.is_str() || vemo_core::truthy(member(part, "thought"))) continue;
      text += piece.as_str();
      any = true;
    }
  }
  if (!any) {
    const Value& reason = member(candidate, "finishReason");
    throw vemo_core::ValueError(
        "The Gemini API gave no answer" +
        (reason.is_str() ? " (finish reason: " + secrets.mask(reason.as_str()) + ")" : std::string()));
  }
  return text;
}

}  // namespace

std::string gemini_reply_text(const Value& reply) { return reply_text(reply, vemo_http::Secrets()); }

Task<Value> GoogleLMInvoker::_invoke(Messages messages, Value) {
  if (api_key_.empty()) throw vemo_core::ValueError("GoogleLMInvoker has no API key.");
  const vemo_core::RecordTypePtr schema = response_schema();
  JsonPost post;
  post.service = "Gemini API";
  const std::string base = endpoint_.base_url.empty() ? GOOGLE_BASE_URL : endpoint_.base_url;
  post.url = base + "/" + gemini_model_resource(model_name_) + ":generateContent";
  post.headers = {{"x-goog-api-key", api_key_}};
  post.body = request_body(messages, schema);
  post.retry = retry_config_;
  post.endpoint = endpoint_;
  post.logger = vemo_core::LoggerManager().get_logger("GoogleLMInvoker");
  const vemo_http::Secrets secrets = secrets_of(post);
  const Value reply = co_await post_json(std::move(post));
  std::string text = reply_text(reply, secrets);
  if (!schema) co_return std::make_shared<LMOutput>(std::move(text));
  Value parsed = JSONOutputParser().parse(text);
  Value record = vemo_core::Record::from_value(schema, parsed);
  co_return std::make_shared<LMOutput>(std::move(text), std::move(record));
}

}  // namespace vemo_inference
