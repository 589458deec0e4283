/*
 * Supplies the shared half of a read-only route index. Syncing succeeds without touching a store:
 * the differences are always empty and removal is a no-op. Reading and adding throw here, so a
 * working index has to override the two read methods.
 */
#include "vemo_ruva/router/aurelio_semantic_router/index/aurelio_index.hpp"

#include "vemo_core/class_name.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::index {

// The `true` is the sync default, which applies when `fields` leaves `sync` unset.
BaseAurelioIndex::BaseAurelioIndex(IndexFields fields) : BaseIndex(fields, true) {}

// A pure virtual can still have a body; a subclass reaches this one by a qualified call.
vemo_core::Dict BaseAurelioIndex::get_routes() { throw vemo_core::NotImplementedError(""); }

QueryResult BaseAurelioIndex::query(std::span<const double>, std::int64_t, const RouteFilter&) {
  throw vemo_core::NotImplementedError("");
}

void BaseAurelioIndex::add(const std::vector<Embedding>&, const std::vector<std::string>&, const vemo_core::List&,
                           const std::optional<vemo_core::List>&, const std::optional<vemo_core::List>&) {
  throw vemo_core::NotImplementedError("The method `" + vemo_core::class_name(*this) +
                                       ".add` is not implemented. Subclasses should override this method to provide "
                                       "the intended functionality.");
}

SyncResult BaseAurelioIndex::_sync_index(const std::vector<std::string>& local_route_names,
                                         const vemo_core::List& local_utterances, std::int64_t) {
  return SyncResult{{}, {}, vemo_semantic_router::group_routes(local_route_names, local_utterances)};
}

void BaseAurelioIndex::_remove_and_sync(const vemo_core::Dict&) {}

}  // namespace vemo_ruva::router::aurelio_semantic_router::index
