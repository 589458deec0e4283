// Relevance filters: keep the retrieved chunks that matter for a query.
//
// Publishes LMBasedRelevanceFilter and SimilarityBasedRelevanceFilter.
#pragma once

#include "vemo_ruva/context_manipulator/relevance_filter/lm_based_relevance_filter.hpp"
#include "vemo_ruva/context_manipulator/relevance_filter/similarity_based_relevance_filter.hpp"
