/*
 * Checks the base's defaults through a minimal subclass that forwards the abstract methods to
 * their base bodies. The sync cases use small parallel lists, and the refusal of `add` is also
 * checked on a full index class to see that the message follows the instance. These checks send no
 * request.
 */
#include "vemo_ruva/router/aurelio_semantic_router/index/aurelio_index.hpp"

#include <gtest/gtest.h>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_ruva/router/aurelio_semantic_router/index.hpp"
#include "vemo_testing/errors.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::index {
namespace {

using vemo_core::List;

class MinimalIndex : public BaseAurelioIndex {
 public:
  explicit MinimalIndex(IndexFields fields = {}) : BaseAurelioIndex(fields) {}
  vemo_core::Dict get_routes() override { return BaseAurelioIndex::get_routes(); }
  QueryResult query(std::span<const double> v, std::int64_t k, const RouteFilter& f) override {
    return BaseAurelioIndex::query(v, k, f);
  }
};

TEST(BaseAurelioIndex, SyncsWithNothingToAddOrDeleteAndRefusesToAdd) {
  MinimalIndex index;
  EXPECT_TRUE(index.sync);
  EXPECT_FALSE(MinimalIndex(IndexFields{.sync = false}).sync);
  // The result is the same for 0 and 768, as the dimensions play no part.
  for (std::int64_t dimensions : {0, 768}) {
    const SyncResult result = index._sync_index({"a", "b", "a"}, List{"x", "y", "z"}, dimensions);
    EXPECT_TRUE(result.routes_to_add.empty());
    EXPECT_TRUE(result.routes_to_delete.empty());
    // Position links the lists: `a` at 0 and 2 collects `x` and `z`, `b` at 1 collects `y`.
    EXPECT_EQ(vemo_core::repr(result.layer_routes), "{'a': ['x', 'z'], 'b': ['y']}");
  }
  EXPECT_TRUE(index._sync_index({}, List(), 0).layer_routes.empty());
  // A surplus on either side is refused rather than cut to the shorter list.
  EXPECT_THROW(index._sync_index({"a", "b", "c"}, List{"x", "y"}, 0), vemo_core::ValueError);
  EXPECT_THROW(index._sync_index({"a", "b"}, List{"x", "y", "z"}, 0), vemo_core::ValueError);
  // Passes if it returns; there is nothing to observe.
  index._remove_and_sync(vemo_core::Dict{{"a", List{"x"}}});

  EXPECT_EQ(vemo_testing::message_of<vemo_core::NotImplementedError>([&] { index.add({}, {}, List()); }),
            "The method `MinimalIndex.add` is not implemented. Subclasses should override this method to provide the "
            "intended functionality.");
  // Construction sends nothing and `add` throws at once, so no service has to be listening.
  AzureAISearchAurelioIndex azure("http://127.0.0.1:9", "routes", "key");
  EXPECT_EQ(vemo_testing::message_of<vemo_core::NotImplementedError>([&] { azure.add({{1.0}}, {"a"}, List{"x"}); }),
            "The method `AzureAISearchAurelioIndex.add` is not implemented. Subclasses should override this method "
            "to provide the intended functionality.");
  EXPECT_EQ(vemo_testing::message_of<vemo_core::NotImplementedError>([&] { index.get_routes(); }), "");
  EXPECT_THROW(index.query(std::vector<double>{1.0}, 5, std::nullopt), vemo_core::NotImplementedError);
}

}  // namespace
}  // namespace vemo_ruva::router::aurelio_semantic_router::index
