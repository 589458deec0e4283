// The context-enricher family: components that enrich a list of chunks whose content is text or bytes.
#pragma once

#include <string_view>

#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"

namespace vemo_ruva::context_manipulator::context_enricher {

inline constexpr std::string_view DEPRECATION_MESSAGE =
    "The context enricher modules have been moved to VEMO Generation and will be removed from VEMO Ruva in v0.9. "
    "Please import vemo_generation.context_enricher instead.";

// Base of the context enrichers. `run` takes the named input `chunks`, a list of Chunk objects (the empty list
// included), and hands that very list to `enrich`.
class BaseContextEnricher : public vemo_core::Component {
 public:
  // The enriched chunks. The body raises `NotImplementedError` for a subclass that calls up to it.
  virtual vemo_core::Task<vemo_core::List> enrich(vemo_core::List chunks) = 0;

 protected:
  vemo_core::Task<vemo_core::Value> _run(vemo_core::Kwargs inputs) override;
};

}  // namespace vemo_ruva::context_manipulator::context_enricher
