/*
 * Exercises the registry lookup and both registered presets, up to routers built through
 * `from_preset`. The text-model tests put a builder spy in place first, then read the arguments
 * each invoker was requested with. The image-embedding tests run on a fixture whose fake model
 * gives each route its own axis, so the chosen route is predictable and the number of embedding
 * calls can be counted. Several checks depend on call order, because the spy and the fake
 * accumulate records within a test.
 */
#include "vemo_ruva/router/preset/preset_loader.hpp"

#include <gtest/gtest.h>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/prompt_builder.hpp"
#include "vemo_inference/testing/lm_invoker_builder_spy.hpp"
#include "vemo_ruva/router/aurelio_semantic_router/aurelio_semantic_router.hpp"
#include "vemo_ruva/router/lm_based_router.hpp"
#include "vemo_semantic_router/encoder.hpp"
#include "vemo_semantic_router/index.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"

namespace vemo_ruva::router::preset {
namespace {

using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Value;
using vemo_testing::message_of;

TEST(PresetRegistry, HoldsTwoPresetsAndRefusesOtherKeys) {
  ASSERT_EQ(PRESET_REGISTRY.size(), 2u);
  EXPECT_EQ(PRESET_REGISTRY[0].router_type, "lm_based");
  EXPECT_EQ(PRESET_REGISTRY[1].router_type, "aurelio");
  for (const auto& [type, modality, name] : {std::tuple{"lm_based", "image", "generic"},
                                             std::tuple{"lm_based", "Image", "domain_specific"}}) {
    try {
      get_preset(type, modality, name);
      ADD_FAILURE() << "found";
    } catch (const vemo_core::ValueError& e) {
      EXPECT_EQ(e.what(), "Preset not found for key: ('" + std::string(type) + "', '" + modality + "', '" + name + "')");
      // Eight characters cover just the class name "KeyError", so the wording of the cause stays
      // free to change.
      EXPECT_EQ(vemo_core::describe(vemo_core::cause_of(e)).substr(0, 8), "KeyError");
    }
  }
  // The preset's own `TypeError` must come through the loader as it is, not turned into the
  // `ValueError` of a failed lookup.
  EXPECT_EQ(message_of<vemo_core::TypeError>([] { get_preset("lm_based", "image", "domain_specific", {{"x", 1}}); }),
            "get_router_image_domain_specific() got an unexpected keyword argument 'x'");
}

TEST(LMImagePreset, BuildsItsPartsAndWritesTheModelIdIntoTheCallersMapping) {
  vemo_inference::testing::LMInvokerBuilderSpy spy;
  EXPECT_EQ(lm_based::SYSTEM_PROMPT.size(), 2557u);
  const Kwargs parts = get_preset("lm_based", "image", "domain_specific");
  EXPECT_EQ(vemo_core::repr(parts.to_dict().keys()), "['prompt_builder', 'lm_invoker', 'output_parser']");
  const auto builder = parts.at("prompt_builder").as<vemo_inference::PromptBuilder>();
  EXPECT_EQ(builder->user_template(), "image");
  EXPECT_EQ(vemo_core::repr(spy.calls().back().to_dict()), "{'model_id': 'google/gemini-2.5-flash'}");

  // The dict is const here yet gains an entry: copies of a `Dict` share one mapping, so what the
  // preset writes into its argument shows in this variable.
  const Dict with_credentials{{"credentials", "k"}};
  get_preset("lm_based", "image", "domain_specific", {{"lm_invoker_kwargs", with_credentials}});
  EXPECT_EQ(vemo_core::repr(with_credentials), "{'credentials': 'k', 'model_id': 'google/gemini-2.5-flash'}");
  // An empty dict is left untouched, unlike the one with credentials above.
  const Dict empty;
  get_preset("lm_based", "image", "domain_specific", {{"lm_invoker_kwargs", empty}});
  EXPECT_TRUE(empty.empty());
  // The presence of the key decides, not its value: an explicit None is passed to the builder and
  // is not replaced by the default model.
  get_preset("lm_based", "image", "domain_specific", {{"lm_invoker_kwargs", Dict{{"model_id", Value()}}}});
  EXPECT_EQ(vemo_core::repr(spy.calls().back().to_dict()), "{'model_id': None}");

  // The count is taken just before the failing call, so an equal count afterwards shows that the
  // prompt builder's arguments are refused before an invoker is requested.
  const std::size_t built = spy.calls().size();
  EXPECT_THROW(get_preset("lm_based", "image", "domain_specific",
                          {{"prompt_builder_kwargs", Dict{{"user_template", "x"}}}}),
               vemo_core::TypeError);
  EXPECT_EQ(spy.calls().size(), built);  // no invoker built
}

TEST(LMImagePreset, FromPresetBuildsTheLMRouter) {
  vemo_inference::testing::LMInvokerBuilderSpy spy;
  const Kwargs routes{{"default_route", "general_image"}, {"valid_routes", vemo_core::Set{"general_image", "chart"}}};
  // Absent preset arguments and an empty dict must lead to the same router.
  for (const std::optional<Dict>& preset_kwargs : {std::optional<Dict>(), std::optional<Dict>(Dict())}) {
    auto router = LMBasedRouter::from_preset("image", "domain_specific", preset_kwargs, routes);
    EXPECT_EQ(router->default_route(), "general_image");
  }
  EXPECT_THROW(LMBasedRouter::from_preset("image", "generic", std::nullopt, routes), vemo_core::ValueError);
  // The preset already supplies "output_parser", so naming it again is an error even with None as
  // its value; neither side silently wins.
  Kwargs doubled = routes;
  doubled.set("output_parser", Value());
  EXPECT_THROW(LMBasedRouter::from_preset("image", "domain_specific", std::nullopt, doubled), vemo_core::TypeError);
}

// A CLIP model that counts its calls and the texts it embeds: captions of a route lie on that route's axis.
class FakeClip : public ::testing::Test {
 protected:
  // Both lambdas capture the fixture, so the factory must not outlive it. `models` grows once per
  // model created, `calls` once per batch with the batch size.
  void SetUp() override {
    vemo_semantic_router::set_clip_factory([this](const std::string& model) -> vemo_semantic_router::ClipModel {
      models.push_back(model);
      return [this](const List& docs) {
        calls.push_back(docs.size());
        std::vector<vemo_core::Embedding> out;
        for (const Value& doc : docs) {
          // Twelve dimensions, one per route. A text that matches no caption keeps the zero
          // vector, while a caption listed under two routes would set both axes.
          vemo_core::Embedding v(12, 0.0);
          if (doc.is_bytes()) {
            v[6] = 1;  // every image is a chart
          } else {
            for (std::size_t r = 0; r < aurelio::ROUTES.size(); ++r) {
              for (std::string_view caption : aurelio::ROUTES[r].captions) {
                if (caption == doc.as_str()) v[r] = 1;
              }
            }
          }
          out.push_back(v);
        }
        return out;
      };
    });
  }
  // Clears the installed factory, which would otherwise keep a dangling pointer to this fixture
  // for later tests.
  void TearDown() override { vemo_semantic_router::set_clip_factory(nullptr); }
  std::vector<std::string> models;
  std::vector<std::size_t> calls;
};

TEST_F(FakeClip, ImagePresetEmbedsTheCaptionsOnceIntoALocalIndex) {
  // The unknown name "anything" is accepted here, whereas the text-model preset refuses "x".
  const Kwargs preset = get_preset("aurelio", "image", "domain_specific", {{"anything", 1}});
  EXPECT_EQ(vemo_core::repr(preset.to_dict().keys()),
            "['default_route', 'valid_routes', 'encoder', 'index', 'auto_sync']");
  EXPECT_EQ(preset.at("valid_routes").as_set().size(), 12u);
  EXPECT_TRUE(preset.at("valid_routes").as_set().contains("general_image"));
  // A single entry of 71 means that all captions went to the model in one batch; one call per
  // route would have left twelve entries.
  EXPECT_EQ(calls, std::vector<std::size_t>{71});
  EXPECT_EQ(models, std::vector<std::string>{"ViT-B/32"});
  const auto index = preset.at("index").as<vemo_semantic_router::LocalIndex>();
  ASSERT_TRUE(index);
  EXPECT_EQ(index->length(), 71u);
  EXPECT_EQ(index->dimensions, 71);
  const Dict routes = index->get_routes();
  EXPECT_EQ(vemo_core::repr(routes.at("general_image").as_list()[0]), "'a generic image'");
  EXPECT_EQ(routes.at("document").as_list().size(), 7u);
  EXPECT_EQ(vemo_core::repr(routes.keys()[11]), "'document'");
  // A second call must produce its own index, so that changes to one router's index cannot reach
  // another's.
  const Kwargs again = get_preset("aurelio", "image", "domain_specific");
  EXPECT_FALSE(vemo_core::same_object(again.at("index"), preset.at("index")));
}

TEST_F(FakeClip, ImagePresetBuildsASemanticRouterThatRoutesImages) {
  using aurelio_semantic_router::AurelioSemanticRouter;
  for (const std::optional<Dict>& preset_kwargs : {std::optional<Dict>(), std::optional<Dict>(Dict())}) {
    auto router = AurelioSemanticRouter::from_preset("image", "domain_specific", preset_kwargs);
    EXPECT_EQ(router->route_layer()->routes().size(), 12u);  // read back from the index
    // The bytes embed onto axis 6, the axis of the chart captions, hence the answer "chart".
    EXPECT_EQ(vemo_testing::run(router->run({{"source", vemo_core::Bytes("\x89PNG...")}})), Value("chart"));
  }
  // Each pass embeds the 71 captions while the preset is built and then the one image of the run,
  // so two passes give 71, 1, 71, 1. A router that synchronised its routes again would add further
  // entries.
  EXPECT_EQ(calls, (std::vector<std::size_t>{71, 1, 71, 1}));  // nothing re-embedded by the router
  EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>([] {
              AurelioSemanticRouter::from_preset("image", "domain_specific", std::nullopt, {{"auto_sync", "local"}});
            }),
            "AurelioSemanticRouter() got multiple values for keyword argument 'auto_sync'");
}

}  // namespace
}  // namespace vemo_ruva::router::preset
