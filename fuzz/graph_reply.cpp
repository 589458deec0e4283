// The graph reply conversion: any reply text gives a graph document (the empty one when it is no usable JSON
// object) whose nodes and relationships carry what the conversion promises. The same text read as JSON also goes
// through the structured-output path: validated as a `GraphResponse` record, as a Gemini reply with that schema is.
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/graph_transformer/utils.hpp"

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vemo_ruva::graph_transformer;
  const std::string text(vemo_fuzz::text_of(data, size));
  try {
    const GraphDocument document = convert_to_graph_document(vemo_core::Value(text));
    for (const Node& node : document.nodes) VEMO_FUZZ_CHECK(!node.id.empty() && !node.type.empty());
    for (const Relationship& rel : document.relationships) {
      VEMO_FUZZ_CHECK(!rel.type.empty() && !rel.source.id.empty() && !rel.target.id.empty());
      VEMO_FUZZ_CHECK(rel.type.find(' ') == std::string::npos);
    }
  } catch (const vemo_core::Error&) {
  }
  try {
    const vemo_core::RecordPtr record =
        vemo_core::Record::from_value(GraphResponse::record_type(), vemo_core::parse_json(text));
    const GraphResponse response = GraphResponse::from_record(*record);
    VEMO_FUZZ_CHECK(GraphResponse::from_record(*response.to_record()) == response);
  } catch (const vemo_core::Error&) {
  }
  return 0;
}
