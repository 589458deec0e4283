/*
 * Runs the base enricher through two small subclasses: one records the list it is handed, the
 * other calls up to the base body. Inputs go in through `run`, so the check of `chunks` and the
 * hand-over to `enrich` are tested together.
 */
#include "vemo_ruva/context_manipulator/context_enricher/context_enricher.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <type_traits>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_ruva::context_manipulator::context_enricher {
namespace {

using vemo_core::Chunk;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Tuple;
using vemo_core::Value;

// A pure virtual function may have a body; `enrich` does, and the class stays abstract all the
// same.
static_assert(std::is_abstract_v<BaseContextEnricher>);

class RecordingEnricher : public BaseContextEnricher {
 public:
  // Unset until `enrich` runs, which tells a rejected input from an empty list passed on.
  std::optional<List> received;
  Task<List> enrich(List chunks) override {
    received = chunks;
    co_return chunks;
  }
};

class CallsUp : public BaseContextEnricher {
 public:
  Task<List> enrich(List chunks) override { return BaseContextEnricher::enrich(chunks); }
};

// A chunk of a class derived from Chunk still counts as one.
class TaggedChunk : public Chunk {
 public:
  using Chunk::Chunk;
};

TEST(BaseContextEnricher, RejectsAnythingButAListOfChunks) {
  const Value chunk = std::make_shared<Chunk>("a");
  // In order: no `chunks` at all, None, a tuple in place of a list, and a list with one element
  // that is not a Chunk.
  const Kwargs cases[] = {
      {},
      {{"chunks", Value()}},
      {{"chunks", Tuple{chunk}}},
      {{"chunks", List{chunk, "text"}}},
  };
  for (const Kwargs& inputs : cases) {
    RecordingEnricher enricher;
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { vemo_testing::run(enricher.run(inputs)); }),
              "`chunks` must be a list of Chunk objects.")
        << inputs.size();
    EXPECT_FALSE(enricher.received);
  }
}

TEST(BaseContextEnricher, HandsOnTheCallersOwnList) {
  for (const List& chunks : {List(), List{std::make_shared<Chunk>("a"), std::make_shared<TaggedChunk>("b")}}) {
    RecordingEnricher enricher;
    // `_run` reads `chunks` alone, so the extra name must not disturb the call.
    const Value result = vemo_testing::run(enricher.run({{"chunks", chunks}, {"event_emitter", 1}}));
    ASSERT_TRUE(enricher.received);
    // The same list must arrive and come back; an equal copy is not enough.
    EXPECT_TRUE(enricher.received->is(chunks));
    EXPECT_TRUE(result.as_list().is(chunks));
  }
}

TEST(BaseContextEnricher, TheAbstractBodyRaisesNotImplemented) {
  // The empty list passes the input check, so the error can come from the base body.
  CallsUp enricher;
  EXPECT_EQ(vemo_testing::message_of<vemo_core::NotImplementedError>([&] {
              vemo_testing::run(enricher.run({{"chunks", List()}}));
            }),
            "");
}

}  // namespace
}  // namespace vemo_ruva::context_manipulator::context_enricher
