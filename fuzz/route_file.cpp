// The route files of the vector-store route index: any JSON text loads as routes (every pair stored and read back
// under its route) or is refused with one of the library's errors, leaving the store as it was. The store is the
// library's in-memory one over an in-process embedding model: nothing is sent anywhere.
#include <cstdint>
#include <memory>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/value.hpp"
#include "vemo_datastore/vector_data_store.hpp"
#include "vemo_inference/em_invoker.hpp"
#include "vemo_ruva/router/aurelio_semantic_router/index/vector_store_adapter_index.hpp"

#include "fuzz_check.hpp"

namespace {

using vemo_core::Value;

// The same short vector for every input: the index's loading, not its search, is under test.
class FixedEMInvoker : public vemo_inference::BaseEMInvoker {
 protected:
  vemo_core::Task<std::vector<vemo_core::Embedding>> _invoke_many(vemo_core::List inputs) override {
    co_return std::vector<vemo_core::Embedding>(inputs.size(), vemo_core::Embedding{1.0, 0.5});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Value routes;
  try {
    routes = vemo_core::parse_json(vemo_fuzz::text_of(data, size));
  } catch (const vemo_core::Error&) {
    return 0;
  }
  auto store = std::make_shared<vemo_datastore::InMemoryVectorDataStore>(std::make_shared<FixedEMInvoker>());
  vemo_ruva::router::aurelio_semantic_router::index::VectorStoreAdapterIndex index(store);
  try {
    index.load_routes_from_dict(routes);
  } catch (const vemo_core::Error&) {
    VEMO_FUZZ_CHECK(index.length() == std::size_t{0});
    return 0;
  }
  // Loaded: a mapping of route names to lists of utterances, each pair stored once and read back in order.
  VEMO_FUZZ_CHECK(routes.is_dict() || (routes.is_list() && routes.as_list().size() == 0));
  std::size_t pairs = 0;
  if (routes.is_dict()) {
    for (const auto& [name, utterances] : routes.as_dict()) pairs += utterances.as_list().size();
  }
  VEMO_FUZZ_CHECK(index.length() == pairs);
  const vemo_core::Dict read = index.get_routes();
  for (const auto& [name, utterances] : read) {
    VEMO_FUZZ_CHECK(routes.as_dict().find(name) != nullptr);
    VEMO_FUZZ_CHECK(utterances == *routes.as_dict().find(name));
  }
  return 0;
}
