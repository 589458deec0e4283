// Routes texts with keyword rules, linked against the router component alone.
#include <cstdlib>
#include <iostream>
#include <memory>

#include "vemo_core/async.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_ruva/router.hpp"

// Links the router on its own, routes two texts through one ruleset and turns the result into the
// exit status. One text should hit the keyword rule and the other should fall back to the default.
int main() {
  using namespace vemo_ruva::router;
  // With case ignored, "REFUND" in the first text matches the keyword "refund".
  auto rule = std::make_shared<RouterRule>(RouterRule{.keywords = {"invoice", "refund"}, .case_sensitive = false});
  RulesetMap rules{{"billing", std::make_shared<RouterRuleset>(RouterRuleset{.rules = {rule}})}};
  RuleBasedRouter router(rules, "general", {"general", "billing"});
  const vemo_core::Value billing = vemo_core::EventLoop::run_fresh(router.run({{"source", "A REFUND, please"}}));
  // "Hello" contains neither keyword, so the default "general" is expected.
  const vemo_core::Value general = vemo_core::EventLoop::run_fresh(router.run({{"source", "Hello"}}));
  const bool ok = vemo_core::str(billing) == "billing" && vemo_core::str(general) == "general";
  std::cout << (ok ? "router consumer: ok" : "router consumer: FAILED") << "\n";
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
