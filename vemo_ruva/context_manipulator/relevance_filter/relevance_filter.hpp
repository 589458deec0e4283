// The relevance-filter family: components that keep the chunks relevant to a query.
#pragma once

#include <string>
#include <string_view>

#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"

namespace vemo_ruva::context_manipulator::relevance_filter {

inline constexpr std::string_view DEPRECATION_MESSAGE =
    "The relevance filter modules have been moved to VEMO Generation and will be removed from VEMO Ruva in v0.9. "
    "Please import vemo_generation.relevance_filter instead.";

// Base of the relevance filters. `run` takes the named inputs `chunks`, a list of Chunk objects (the empty list
// included), and `query`, a non-blank text handed on with its white space.
class BaseRelevanceFilter : public vemo_core::Component {
 public:
  // The chunks relevant to `query`. The body raises `NotImplementedError` for a subclass that calls up to it.
  virtual vemo_core::Task<vemo_core::List> filter(vemo_core::List chunks, std::string query) = 0;

 protected:
  vemo_core::Task<vemo_core::Value> _run(vemo_core::Kwargs inputs) override;
};

}  // namespace vemo_ruva::context_manipulator::relevance_filter
