// The graph reply conversion: any reply text gives a graph document (the empty one when it is no usable JSON
// object) whose nodes and relationships carry what the conversion promises.
#include "fuzz_check.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/graph_transformer/utils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vemo_ruva::graph_transformer;
  GraphDocument document;
  try {
    document = convert_to_graph_document(vemo_core::Value(std::string(vemo_fuzz::text_of(data, size))));
  } catch (const vemo_core::Error&) {
    return 0;
  }
  for (const Node& node : document.nodes) VEMO_FUZZ_CHECK(!node.id.empty() && !node.type.empty());
  for (const Relationship& rel : document.relationships) {
    VEMO_FUZZ_CHECK(!rel.type.empty() && !rel.source.id.empty() && !rel.target.id.empty());
    VEMO_FUZZ_CHECK(rel.type.find(' ') == std::string::npos);
  }
  return 0;
}
