// The compressor family: components that shorten one already-packed context text for a query.
#pragma once

#include <string>
#include <string_view>

#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"

namespace vemo_ruva::context_manipulator::compressor {

inline constexpr std::string_view DEPRECATION_MESSAGE =
    "The compressor modules have been moved to VEMO Generation and will be removed from VEMO Ruva in v0.9. Please "
    "import vemo_generation.compressor instead.";

// Base of the compressors. `run` takes the named inputs `context` and `query` (non-blank texts, handed on with their
// white space) and the optional `instruction` and `options`, which are handed on untested (None when absent).
class BaseCompressor : public vemo_core::Component {
 public:
  // The compressed context. `options` is meant to be a mapping whose keys the concrete compressor defines. The body
  // raises `NotImplementedError` for a subclass that calls up to it.
  virtual vemo_core::Task<std::string> compress(std::string context, std::string query,
                                                vemo_core::Value instruction = {}, vemo_core::Value options = {}) = 0;

 protected:
  vemo_core::Task<vemo_core::Value> _run(vemo_core::Kwargs inputs) override;
};

}  // namespace vemo_ruva::context_manipulator::compressor
