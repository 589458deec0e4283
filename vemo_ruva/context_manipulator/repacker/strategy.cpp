#include "vemo_ruva/context_manipulator/repacker/strategy.hpp"

#include <deque>
#include <vector>

#include "vemo_core/errors.hpp"

namespace vemo_ruva::context_manipulator::repacker {

using vemo_core::List;
using vemo_core::Value;

List BaseRepackStrategy::repack(List) const { throw vemo_core::NotImplementedError(""); }

List ForwardRepackStrategy::repack(List chunks) const { return chunks; }

List ReverseRepackStrategy::repack(List chunks) const {
  const std::vector<Value>& items = chunks.items();
  return List(std::vector<Value>(items.rbegin(), items.rend()));
}

List SidesRepackStrategy::repack(List chunks) const {
  // Walking back to front and putting even steps at the front, odd ones at the back, leaves the last element in
  // the middle and the first ones at the ends.
  const std::vector<Value>& items = chunks.items();
  std::deque<Value> queue;
  bool front = true;
  for (auto it = items.rbegin(); it != items.rend(); ++it, front = !front) {
    if (front) {
      queue.push_front(*it);
    } else {
      queue.push_back(*it);
    }
  }
  return List(std::vector<Value>(queue.begin(), queue.end()));
}

}  // namespace vemo_ruva::context_manipulator::repacker
