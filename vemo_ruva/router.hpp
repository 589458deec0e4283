// Modules concerning the routers used in Gen AI applications.
//
// Publishes the routers: AurelioSemanticRouter, LMBasedRouter, RuleBasedRouter, SimilarityBasedRouter. BaseRouter and DEPRECATION_MESSAGE (vemo_ruva/router/router.hpp) and the rule records
// (vemo_ruva/router/rule_based_router.hpp) are reached through their own modules.
#pragma once

#include "vemo_ruva/router/aurelio_semantic_router.hpp"  // AurelioSemanticRouter
#include "vemo_ruva/router/lm_based_router.hpp"          // LMBasedRouter
#include "vemo_ruva/router/rule_based_router.hpp"        // RuleBasedRouter
#include "vemo_ruva/router/similarity_based_router.hpp"  // SimilarityBasedRouter

namespace vemo_ruva::router {
using aurelio_semantic_router::AurelioSemanticRouter;
}  // namespace vemo_ruva::router
