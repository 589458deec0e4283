/*
 * Stores route-utterance pairs as chunks in a vector data store and answers route queries by
 * searching it. Loading runs from a JSON file to a parsed value to the dict loader, which ends in
 * the two-argument `add`, where the store is written. Reads turn chunks back into a route mapping,
 * scored route names or plain lists. Both sides meet in the two payload keys, so a change to what
 * `add` writes must be matched in the readers. Store coroutines run through `_run_sync`, which
 * blocks the caller until they finish.
 */
#include "vemo_ruva/router/aurelio_semantic_router/index/vector_store_adapter_index.hpp"

#include <limits>
#include <utility>

#include "vemo_core/class_name.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/files.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"
#include "vemo_ruva/router/router.hpp"
#include "vemo_ruva/utils/data_utils.hpp"
#include "vemo_semantic_router/route.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::index {

using vemo_core::Chunk;
using vemo_core::ChunkPtr;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;
using vemo_core::ValueError;

namespace {

// Passes the fields through unchanged so that the notice can be raised inside the base
// initializer, before any part of the object is built and so before the null check too.
IndexFields noted(IndexFields fields) {
  vemo_core::deprecated<VectorStoreAdapterIndex>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
  return fields;
}

}  // namespace

VectorStoreAdapterIndex::VectorStoreAdapterIndex(vemo_datastore::VectorDataStorePtr store, IndexFields fields)
    : BaseAurelioIndex(noted(fields)), index(std::move(store)) {
  // `store` has been moved from by now, so the check must read the member.
  if (!index) throw ValueError("VectorStoreAdapterIndex needs a vector data store.");
}

std::optional<std::size_t> VectorStoreAdapterIndex::length() const { return index->size(); }

void VectorStoreAdapterIndex::add(const std::vector<std::string>& routes, const List& utterances) {
  // Pairs are matched by position, so this must come before the loop that indexes both sequences
  // with one counter.
  if (routes.size() != utterances.size()) {
    throw vemo_core::AssertionError("`routes` and `utterances` must have same length.");
  }
  std::vector<ChunkPtr> chunks;
  chunks.reserve(routes.size());
  for (std::size_t i = 0; i < routes.size(); ++i) {
    Dict metadata;
    metadata.set(ROUTE_PAYLOAD_KEY, routes[i]);
    // Content and payload get the same text form: the bytes 01 02 become "AQI=" in both. Readers
    // hand back that text, not the original bytes.
    metadata.set(UTTERANCE_PAYLOAD_KEY, utils::encode_bytes(utterances[i]));
    chunks.push_back(std::make_shared<Chunk>(utils::encode_bytes(utterances[i]), std::move(metadata)));
  }
  auto store = index;
  // Each attempt makes its own coroutine, so the chunks are copied in, not moved.
  _run_sync([store, &chunks] { return store->add_chunks(chunks); });
}

void VectorStoreAdapterIndex::add(const std::vector<Embedding>&, const std::vector<std::string>& routes,
                                  const List& utterances, const std::optional<List>&, const std::optional<List>&) {
  add(routes, utterances);
}

Dict VectorStoreAdapterIndex::get_routes() {
  auto store = index;
  const std::vector<ChunkPtr> chunks = _run_sync([store] { return store->get_by_metadata(Dict()); });
  Dict routes;
  for (const ChunkPtr& chunk : chunks) {
    const Value* route = chunk->metadata.find(ROUTE_PAYLOAD_KEY);
    if (route == nullptr) continue;
    const Value utterance = chunk->metadata.get(UTTERANCE_PAYLOAD_KEY);
    if (!vemo_core::truthy(utterance)) continue;
    // The first sight of a route inserts an empty value, replaced by a list below, so routes keep
    // the order of first appearance: greeting, billing, greeting gives two keys, greeting first
    // with two utterances.
    Value& list = routes[*route];
    if (list.is_none()) list = List();
    list.as_list().append(utterance);
  }
  return routes;
}

QueryResult VectorStoreAdapterIndex::query(std::span<const double> vector, std::int64_t top_k,
                                           const RouteFilter& route_filter) {
  return query(vector, top_k, route_filter, std::nullopt);
}

QueryResult VectorStoreAdapterIndex::query(std::span<const double> vector, std::int64_t top_k,
                                           const RouteFilter& route_filter, std::optional<Dict> retrieval_params) {
  auto store = index;
  const Embedding query_vector(vector.begin(), vector.end());
  // The lambda may be called twice, once per attempt, so it must not move from its captures.
  // Capturing locals by reference works because `_run_sync` returns only after the coroutine has
  // ended.
  const std::vector<ChunkPtr> chunks = _run_sync([store, &query_vector, top_k, &retrieval_params] {
    return store->similarity_by_vector(query_vector, top_k, retrieval_params);
  });
  // An empty filter list counts as no filter, not as one that rejects every route.
  const bool filtered = route_filter && !route_filter->empty();
  QueryResult result;
  for (const ChunkPtr& chunk : chunks) {
    const Value route = chunk->metadata.get(ROUTE_PAYLOAD_KEY);
    if (!vemo_core::truthy(route)) continue;
    // A route that is not a text is reported in its text form, but the filter below matches text
    // routes only: a stored number 5 is not let through by the filter "5".
    const std::string name = route.is_str() ? route.as_str() : vemo_core::str(route);
    if (filtered) {
      bool allowed = false;
      for (const std::string& r : *route_filter) allowed = allowed || (route.is_str() && r == name);
      if (!allowed) continue;
    }
    // A missing score becomes NaN rather than being skipped, because `scores` and `route_names`
    // must stay the same length and match by position.
    result.scores.push_back(chunk->score.value_or(std::numeric_limits<double>::quiet_NaN()));
    result.route_names.push_back(name);
  }
  return result;
}

bool VectorStoreAdapterIndex::is_ready() const { return index->size() > 0; }

vemo_core::Task<void> VectorStoreAdapterIndex::ais_ready() {
  throw vemo_core::NotImplementedError("The method `" + vemo_core::class_name(*this) +
                                       ".ais_ready` is not implemented. Async is not currently supported for this "
                                       "class.");
  // Makes this function a coroutine, which puts the throw off until the task is awaited. Without
  // it the call itself would throw. The message reads `*this`, so the index must still be alive
  // then.
  co_return;
}

std::pair<List, List> VectorStoreAdapterIndex::_get_all(std::optional<std::string> prefix, bool include_metadata) {
  auto store = index;
  const std::vector<ChunkPtr> chunks = _run_sync([store] { return store->get_by_metadata(Dict()); });
  List identifiers;
  List metadata;
  for (const ChunkPtr& chunk : chunks) {
    const Value* utterance = chunk->metadata.find(UTTERANCE_PAYLOAD_KEY);
    // Only a missing key is skipped here. An empty utterance is listed, although `get_routes`
    // leaves it out.
    if (utterance == nullptr) continue;
    if (prefix && !(utterance->is_str() && utterance->as_str().starts_with(*prefix))) continue;
    identifiers.append(*utterance);
    if (include_metadata) metadata.append(chunk->metadata);
  }
  return {identifiers, metadata};
}

// ---------------------------------------------------------------------------------------------------------------
// Route loading

Dict VectorStoreAdapterIndex::_parse_routes(const Value& routes) const {
  if (routes.is_list()) {
    Dict merged;
    for (const Value& element : routes.as_list()) {
      // Plain mappings are not converted to routes, so a JSON file holding a non-empty list is
      // refused; such files must use the mapping form.
      const auto route = element.as<vemo_semantic_router::Route>();
      if (!route) throw ValueError("Expected list of Route but got list of " + vemo_core::type_name(element));
      Value& list = merged[Value(route->name)];
      // Set before the utterances are copied, so a route with none still gets a key with an empty
      // list, and the source route's own list is never appended to.
      if (list.is_none()) list = List();
      for (const Value& utterance : route->utterances) list.as_list().append(utterance);
    }
    return merged;
  }
  // Hands back the caller's own mapping, not a copy, so changing the result would change the
  // input.
  if (routes.is_dict()) return routes.as_dict();
  throw ValueError("Invalid routes format: expected a list of `Route` objects or a dict[str, list], but got " +
                   vemo_core::type_name(routes) + ".");
}

void VectorStoreAdapterIndex::load_routes_from_dict(const Value& routes, UtteranceTransform transform_utterance) {
  const Dict parsed = _parse_routes(routes);
  std::vector<std::string> route_names;
  // Pairs gather here and in `route_names` until every check has passed. Transform calls already
  // made are not undone when a later check fails.
  List values;
  for (const auto& [route, utterances] : parsed) {
    if (!route.is_str() || vemo_core::is_blank(route.as_str())) {
      throw ValueError("Invalid route name: expected non-empty string, got: " + vemo_core::repr(route));
    }
    const std::string& name = route.as_str();
    if (!utterances.is_list()) {
      throw ValueError("Expected a list of utterances for route '" + name + "', but got " +
                       vemo_core::type_name(utterances) + ".");
    }
    std::size_t idx = 0;
    for (const Value& utterance : utterances.as_list()) {
      const std::string where = "at route '" + name + "' index " + std::to_string(idx);
      // Blank texts are refused, but bytes pass whatever they hold, even when empty.
      if (!(utterance.is_str() && !vemo_core::is_blank(utterance.as_str())) && !utterance.is_bytes()) {
        throw ValueError("Invalid utterance " + where + ": expected non-empty string or bytes, got " +
                         vemo_core::repr(utterance));
      }
      Value stored = utterance;
      if (transform_utterance) {
        try {
          stored = transform_utterance(utterance);
        } catch (const std::exception& e) {
          // Cancellation has to leave as it is; wrapped in a `ValueError` it would look like bad
          // input.
          if (vemo_core::is_cancellation(std::current_exception())) throw;
          std::throw_with_nested(
              ValueError("Error preprocessing utterance " + where + ": " + vemo_core::message_text(e)));
        }
      }
      // Only the type is checked again, so a transform may return an empty text and have it
      // stored.
      if (!stored.is_str() && !stored.is_bytes()) {
        throw ValueError("Processed utterance " + where + " must be str or bytes, but got " +
                         vemo_core::type_name(stored) + ".");
      }
      values.append(std::move(stored));
      route_names.push_back(name);
      ++idx;
    }
  }
  add(route_names, values);
}

std::string path_suffix(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // For "dir.d/routes.json/" the trailing slash is gone and the name is "routes.json", giving
  // ".json". Dots in directory names do not count, and ".json" alone has no suffix.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
  return std::string(name.substr(dot));
}

void VectorStoreAdapterIndex::load_routes_from_json(const std::string& file_path,
                                                    UtteranceTransform transform_utterance) {
  const std::string suffix = path_suffix(file_path);
  // Compared with case and before the file is opened, so a wrong suffix is reported even for a
  // path that does not exist.
  if (suffix != ".json") throw ValueError("Expected a '.json' file, got '" + suffix + "' instead.");
  const Value routes = vemo_core::parse_json(vemo_core::read_utf8_file(file_path));
  load_routes_from_dict(routes, std::move(transform_utterance));
}

}  // namespace vemo_ruva::router::aurelio_semantic_router::index
