// The package header alone is enough to use every name it publishes; without the tolerant JSON reader the package
// is unavailable, as its header says.
#ifdef VEMO_WITH_JSON_REPAIR
#include "vemo_ruva/graph_transformer.hpp"

#include <type_traits>

namespace vemo_ruva::graph_transformer {
namespace {

static_assert(std::is_constructible_v<LMBasedGraphTransformer, GraphTransformerParams>);
static_assert(std::is_constructible_v<LMBasedMindMapTransformer, MindMapTransformerParams>);
static_assert(std::is_base_of_v<LMBasedGraphTransformer, LMBasedMindMapTransformer>);
static_assert(std::is_aggregate_v<GraphDocument>);
static_assert(std::is_aggregate_v<Node>);
static_assert(std::is_aggregate_v<Relationship>);

}  // namespace
}  // namespace vemo_ruva::graph_transformer

#endif  // VEMO_WITH_JSON_REPAIR
