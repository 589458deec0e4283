/*
 * Turns named arguments into a Google or Anthropic client, unless a factory has been installed to
 * build something else. Both build_lm_invoker overloads meet in the Kwargs one, which consults the
 * shared factory slot and falls back to build_real_lm_invoker. The real path reads the call's own
 * arguments first and the configuration mapping second, each through a NamedArgs that is finished
 * before a client is constructed. A mutex guards the slot, so the factory can be exchanged while
 * other threads build.
 */
#include "vemo_inference/builder.hpp"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/retry.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/anthropic_lm_invoker.hpp"
#include "vemo_inference/google_lm_invoker.hpp"
#include "vemo_inference/named_args.hpp"

namespace vemo_inference {

using vemo_core::Kwargs;
using vemo_core::Value;

namespace {

struct FactorySlot {
  std::mutex mutex;
  LMInvokerFactory factory;
};

FactorySlot& factory_slot() {
  static FactorySlot slot;
  return slot;
}

ModelId model_id_of(const Value& v) {
  if (v.is_none()) {
    throw vemo_core::ValueError("build_lm_invoker() needs a model_id such as 'google/gemini-2.5-flash', got None");
  }
  if (v.is_str()) return ModelId::from_string(v.as_str());
  if (const auto id = v.as<ModelId>()) return *id;
  throw vemo_core::TypeError("build_lm_invoker() argument 'model_id' must be str or ModelId, not " +
                             vemo_core::type_name(v));
}

std::string api_key_of(const Value& credentials, ModelProvider provider) {
  if (credentials.is_str()) return credentials.as_str();
  if (credentials.is_dict()) {
    // Names are checked before the key is fetched, so {"key": "k"} is reported as an unknown entry
    // 'key' and not as a missing api_key.
    for (const auto& [name, value] : credentials.as_dict()) {
      if (!(name == Value("api_key"))) {
        throw vemo_core::TypeError("build_lm_invoker() credentials hold an unknown entry " + vemo_core::repr(name));
      }
    }
    const Value key = credentials.as_dict().get("api_key");
    if (!key.is_str()) {
      throw vemo_core::TypeError("build_lm_invoker() credentials must hold the API key text under 'api_key'");
    }
    return key.as_str();
  }
  if (!credentials.is_none()) {
    throw vemo_core::TypeError("build_lm_invoker() argument 'credentials' must be str, dict or None, not " +
                               vemo_core::type_name(credentials));
  }
  const char* variable = provider == ModelProvider::GOOGLE ? "GOOGLE_API_KEY" : "ANTHROPIC_API_KEY";
  const char* key = std::getenv(variable);
  // An unset variable gives null, from which no std::string may be built, so the key becomes empty
  // and the client is still constructed.
  return key != nullptr ? key : "";
}

}  // namespace

LMInvokerFactory exchange_lm_invoker_factory(LMInvokerFactory factory) {
  FactorySlot& slot = factory_slot();
  std::lock_guard lock(slot.mutex);
  // After the swap the parameter holds the previous factory, which a caller needs in order to put
  // it back.
  std::swap(slot.factory, factory);
  return factory;
}

LMInvokerPtr build_lm_invoker(const Kwargs& named) {
  LMInvokerFactory factory;
  {
    // The factory is copied under the lock and called after its release. The mutex is not
    // recursive, so a factory that itself calls build_lm_invoker must not run while it is held.
    FactorySlot& slot = factory_slot();
    std::lock_guard lock(slot.mutex);
    factory = slot.factory;
  }
  return factory ? factory(named) : build_real_lm_invoker(named);
}

LMInvokerPtr build_lm_invoker(const Value& model_id, const Value& credentials, const Value& config) {
  return build_lm_invoker(Kwargs{{"model_id", model_id}, {"credentials", credentials}, {"config", config}});
}

LMInvokerPtr build_real_lm_invoker(const Kwargs& named) {
  NamedArgs args(named, "build_lm_invoker");
  const Value model_value = args.required("model_id");
  const Value credentials = args.value("credentials");
  const vemo_core::Dict config = args.optional_dict("config").value_or(vemo_core::Dict());
  args.finish();

  const ModelId model_id = model_id_of(model_value);
  std::string api_key = api_key_of(credentials, model_id.provider());
  const bool google = model_id.provider() == ModelProvider::GOOGLE;
  NamedArgs settings(Kwargs::from_dict(config), google ? "GoogleLMInvoker" : "AnthropicLMInvoker");
  const Value schema_value = settings.value("response_schema");
  const vemo_core::RecordTypePtr schema = vemo_core::as_record_type(schema_value);
  // The schema pointer is null both for None and for a value of another kind, so the None test
  // separates "no schema" from a wrong argument.
  if (!schema_value.is_none() && !schema)
    settings.throw_wrong_kind("response_schema", "a record type or None", schema_value);
  const vemo_core::RetryConfig retry(static_cast<int>(settings.integer("max_retries", 0)),
                                     settings.number("timeout", 0));
  EndpointSettings endpoint;
  endpoint.base_url = settings.text("base_url", "");
  if (google) {
    // max_tokens has not been read on this branch, so finishing here refuses it for a Google model
    // as an unknown setting.
    settings.finish();
    return std::make_shared<GoogleLMInvoker>(std::move(api_key), model_id.name(), schema, retry, std::move(endpoint));
  }
  const auto max_tokens = settings.integer("max_tokens", ANTHROPIC_DEFAULT_MAX_TOKENS);
  settings.finish();
  // The two client constructors take the key and the model name in opposite orders.
  auto invoker = std::make_shared<AnthropicLMInvoker>(model_id.name(), std::move(api_key), retry, std::move(endpoint),
                                                      static_cast<int>(max_tokens));
  if (schema) invoker->set_response_schema(schema);  // refused: Claude gives no structured output here
  return invoker;
}

}  // namespace vemo_inference
