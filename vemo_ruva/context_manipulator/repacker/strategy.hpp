// The orderings the repacker applies to a list of chunks.
//
// A strategy only moves element references: it never reads, compares, copies or changes an element, so it works on
// any list (the repacker hands it lists of Chunk objects). Strategies hold no state; one shared instance of each
// serves every caller at once.
#pragma once

#include "vemo_core/value.hpp"

namespace vemo_ruva::context_manipulator::repacker {

class BaseRepackStrategy {
 public:
  virtual ~BaseRepackStrategy() = default;
  // The reordered list; the given list is never changed. The body raises `NotImplementedError` for a subclass that
  // calls up to it.
  virtual vemo_core::List repack(vemo_core::List chunks) const = 0;
};

// The given order: hands back the very list it was given, so a change to the result is a change to the caller's
// list.
class ForwardRepackStrategy : public BaseRepackStrategy {
 public:
  vemo_core::List repack(vemo_core::List chunks) const override;
};

// Back to front, as a new list.
class ReverseRepackStrategy : public BaseRepackStrategy {
 public:
  vemo_core::List repack(vemo_core::List chunks) const override;
};

// From both ends towards the middle, as a new list: for a list in order of falling relevance the most relevant
// items stand at the two ends and the least relevant in the middle, where a language model most easily overlooks
// material in a long context. c1..c5 becomes c1, c3, c5, c4, c2; c1..c4 becomes c2, c4, c3, c1.
class SidesRepackStrategy : public BaseRepackStrategy {
 public:
  vemo_core::List repack(vemo_core::List chunks) const override;
};

}  // namespace vemo_ruva::context_manipulator::repacker
