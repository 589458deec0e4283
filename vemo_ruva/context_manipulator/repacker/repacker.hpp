// The repacker: trims retrieved chunks to a size budget and orders them for a prompt, as chunks or as one text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/context_manipulator/repacker/strategy.hpp"

namespace vemo_ruva::context_manipulator::repacker {

inline constexpr std::string_view DEPRECATION_MESSAGE =
    "The repacker module has been moved to VEMO Generation and will be removed from VEMO Ruva in v0.9. Please import "
    "vemo_generation.repacker instead.";

// Plain enumerations: a text becomes a member only through the repacker's case-blind lookup.
enum class RepackMethod { FORWARD, REVERSE, SIDES };
enum class RepackerMode { CHUNK, CONTEXT };

// "forward", "reverse", "sides"; "chunk", "context".
std::string_view value_of(RepackMethod method) noexcept;
std::string_view value_of(RepackerMode mode) noexcept;

// The size of one chunk.
using SizeFunc = std::function<std::int64_t(const vemo_core::Chunk&)>;

// The default size: the code points of a text content, the bytes of a bytes content.
std::int64_t content_length(const vemo_core::Chunk& chunk);

class Repacker : public vemo_core::Component {
 public:
  // `method` and `mode` are matched without regard to letter case. A `size_limit` of 0 or less raises `ValueError`
  // "The size limit must be a positive integer." before the method and mode are looked at; an unknown method or mode
  // raises `ValueError` "Invalid repack method: X. Valid options are: forward, reverse, sides" (or the mode's
  // twin) with the failed lookup as its cause. `size_func` is stored untested: an empty function raises
  // `TypeError` when it is first called.
  explicit Repacker(std::string_view method = "forward", std::string_view mode = "chunk",
                    std::string delimiter = "\n\n", SizeFunc size_func = content_length,
                    std::optional<std::int64_t> size_limit = std::nullopt);

  RepackMethod method;
  RepackerMode mode;
  std::string delimiter;               // between neighbouring contents in context mode; never counted as size
  const BaseRepackStrategy* strategy;  // one of the shared instances
  SizeFunc size_func;
  std::optional<std::int64_t> size_limit;  // none: no limit

  static RepackMethod _validate_method(std::string_view method);
  static RepackerMode _validate_mode(std::string_view mode);
  const BaseRepackStrategy& _get_strategy() const;
  // Without a limit the given list itself; with one a copy without the last chunks, until the total size is at
  // most the limit or one chunk is left. A total that does not fit in 64 bits raises `ValueError`.
  vemo_core::List _apply_size_limit(vemo_core::List chunks) const;

  // The chunks trimmed and ordered: a list in chunk mode (forward without a limit hands back the caller's own
  // list), one text in context mode (a bytes content raises `TypeError`). An empty list gives a new empty list or
  // "" without calling the size function or the strategy. The input is not checked: `run` does that.
  vemo_core::Task<vemo_core::Value> repack(vemo_core::List chunks);

  // "[Start 'Repacker'] Repacking 3 chunks."
  std::string _format_input_event(const vemo_core::Kwargs& input_dict) const override;
  // "[Finished 'Repacker'] Successfully repacked chunks:" and a new line with the quoted context, or the chunk
  // messages of a chunk list one after the other.
  std::string _format_output_event(const vemo_core::Value& output) const override;

  // The strategy of each method: one instance each for the whole program.
  static const BaseRepackStrategy& _strategies(RepackMethod method);

 protected:
  // Named input `chunks`, a list of Chunk objects; every other input is ignored.
  vemo_core::Task<vemo_core::Value> _run(vemo_core::Kwargs inputs) override;
};

}  // namespace vemo_ruva::context_manipulator::repacker
