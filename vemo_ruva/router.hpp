// Modules concerning the routers used in Gen AI applications.
//
// Publishes the routers: LMBasedRouter, RuleBasedRouter, SimilarityBasedRouter (the semantic router joins them
// with semantic routing). BaseRouter and DEPRECATION_MESSAGE (vemo_ruva/router/router.hpp) and the rule records
// (vemo_ruva/router/rule_based_router.hpp) are reached through their own modules.
#pragma once

#include "vemo_ruva/router/lm_based_router.hpp"          // LMBasedRouter
#include "vemo_ruva/router/rule_based_router.hpp"        // RuleBasedRouter
#include "vemo_ruva/router/similarity_based_router.hpp"  // SimilarityBasedRouter
