// What the context-manipulation packages publish, each through its umbrella header.
#include <gtest/gtest.h>

#include <type_traits>

#include "vemo_ruva/context_manipulator.hpp"
#include "vemo_ruva/context_manipulator/compressor.hpp"
#include "vemo_ruva/context_manipulator/context_enricher.hpp"
#include "vemo_ruva/context_manipulator/relevance_filter.hpp"
#include "vemo_ruva/context_manipulator/repacker.hpp"

namespace vemo_ruva::context_manipulator {
namespace {

// Each short name must be the very type declared in the family's namespace, not a look-alike. This
// is checked at compile time, so a name that is no longer published breaks the build of this test.
static_assert(std::is_same_v<LLMLinguaCompressor, compressor::LLMLinguaCompressor>);
static_assert(std::is_same_v<MetadataContextEnricher, context_enricher::MetadataContextEnricher>);
static_assert(std::is_same_v<LMBasedRelevanceFilter, relevance_filter::LMBasedRelevanceFilter>);
static_assert(std::is_same_v<SimilarityBasedRelevanceFilter, relevance_filter::SimilarityBasedRelevanceFilter>);
static_assert(std::is_same_v<Repacker, repacker::Repacker>);

TEST(ContextManipulatorPackages, EachFamilyKeepsItsOwnDeprecationText) {
  // The four texts are compared in two pairs; equality across the pairs would go unnoticed here.
  EXPECT_NE(compressor::DEPRECATION_MESSAGE, context_enricher::DEPRECATION_MESSAGE);
  EXPECT_NE(relevance_filter::DEPRECATION_MESSAGE, repacker::DEPRECATION_MESSAGE);
  // Being different says nothing about the wording, so one text is also tied to its opening words.
  EXPECT_TRUE(repacker::DEPRECATION_MESSAGE.starts_with("The repacker module has been moved to VEMO Generation"));
}

}  // namespace
}  // namespace vemo_ruva::context_manipulator
