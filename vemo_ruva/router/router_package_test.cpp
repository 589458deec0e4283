// The package header alone is enough to build every router it publishes.
#include "vemo_ruva/router.hpp"

#include <type_traits>

namespace vemo_ruva::router {
namespace {

template <class R>
constexpr bool is_router = std::is_base_of_v<BaseRouter, R> && !std::is_abstract_v<R>;

static_assert(is_router<AurelioSemanticRouter>);
static_assert(is_router<LMBasedRouter>);
static_assert(is_router<RuleBasedRouter>);
static_assert(is_router<SimilarityBasedRouter>);
static_assert(std::is_abstract_v<BaseRouter>);
}  // namespace
}  // namespace vemo_ruva::router
