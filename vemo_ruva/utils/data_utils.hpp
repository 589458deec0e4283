// Data helpers: making values that hold bytes writable as JSON.
#pragma once

#include "vemo_core/value.hpp"

namespace vemo_ruva::utils {

// Bytes become their standard base64 text (empty bytes: ""). With `recursive`, a list becomes a new list and a
// dict a new dict (same keys in the same order, a bytes key staying bytes) whose items are encoded the same way at
// any depth. Every other value comes back as it is: texts, numbers, None, objects, tuples and sets (nothing inside
// them is encoded), and lists and dicts themselves when `recursive` is false. The caller's containers are never
// changed; values left unchanged go into the new containers as the same objects.
//
// Meant for tree-shaped data: a list or dict met again inside itself raises the `ValueError` "Circular reference
// detected", and nesting deeper than 1000 containers the `RuntimeError` "maximum recursion depth exceeded".
vemo_core::Value encode_bytes(const vemo_core::Value& value, bool recursive = false);

}  // namespace vemo_ruva::utils
