// The package header alone is enough to use every name it publishes.
#include "vemo_ruva/graph_transformer.hpp"

#include <type_traits>

namespace vemo_ruva::graph_transformer {
namespace {

static_assert(std::is_constructible_v<LMBasedGraphTransformer, GraphTransformerParams>);
static_assert(std::is_aggregate_v<GraphDocument>);
static_assert(std::is_aggregate_v<Node>);
static_assert(std::is_aggregate_v<Relationship>);

}  // namespace
}  // namespace vemo_ruva::graph_transformer
