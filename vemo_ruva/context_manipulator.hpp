// Context manipulation: compress a context text for a query, and enrich, filter and repack retrieved chunks before
// generation.
#pragma once

#include "vemo_ruva/context_manipulator/compressor/llmlingua_compressor.hpp"
#include "vemo_ruva/context_manipulator/context_enricher/metadata_context_enricher.hpp"
#include "vemo_ruva/context_manipulator/relevance_filter/lm_based_relevance_filter.hpp"
#include "vemo_ruva/context_manipulator/relevance_filter/similarity_based_relevance_filter.hpp"
#include "vemo_ruva/context_manipulator/repacker/repacker.hpp"

namespace vemo_ruva::context_manipulator {

using compressor::LLMLinguaCompressor;
using context_enricher::MetadataContextEnricher;
using relevance_filter::LMBasedRelevanceFilter;
using relevance_filter::SimilarityBasedRelevanceFilter;
using repacker::Repacker;

}  // namespace vemo_ruva::context_manipulator
