/*
 * Turns the compile-time caption table into an encoder and a filled index. Captions are grouped by
 * route, flattened into parallel lists, embedded together and added to the index. The encoder that
 * produced the embeddings is returned with the index, so that later inputs can be encoded by the
 * same model.
 */
#include "vemo_ruva/router/preset/aurelio/router_image_domain_specific.hpp"

#include <memory>
#include <string>
#include <vector>

#include "vemo_semantic_router/encoder.hpp"
#include "vemo_semantic_router/index.hpp"
#include "vemo_semantic_router/route.hpp"

namespace vemo_ruva::router::preset::aurelio {

using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Value;

Kwargs get_router_image_domain_specific(const Kwargs&) {
  std::vector<std::shared_ptr<vemo_semantic_router::Route>> routes;
  for (const DomainRoute& route : ROUTES) {
    List utterances;
    for (std::string_view caption : route.captions) utterances.append(caption);
    routes.push_back(std::make_shared<vemo_semantic_router::Route>(std::string(route.name), std::move(utterances)));
  }
  // Position i in these three lists describes one caption, so they must grow together. The six
  // captions of "general_image" take positions 0 to 5, and "scientific_diagram" starts at 6.
  List utterances;
  std::vector<std::string> route_names;
  List metadata_list;
  for (const auto& route : routes) {
    for (const Value& utterance : route->utterances) {
      utterances.append(utterance);
      route_names.push_back(route->name);
      // Missing and empty metadata both become an empty dict, which keeps one entry per caption.
      metadata_list.append(route->metadata && !route->metadata->empty() ? Value(*route->metadata) : Value(Dict()));
    }
  }
  auto encoder = std::make_shared<vemo_semantic_router::CLIPEncoder>("ViT-B/32");
  const std::vector<vemo_semantic_router::Embedding> embeddings = (*encoder)(utterances);
  auto index = std::make_shared<vemo_semantic_router::LocalIndex>();
  index->add(embeddings, route_names, utterances, std::nullopt, metadata_list);
  index->dimensions = static_cast<std::int64_t>(embeddings.size());

  vemo_core::Set valid_routes;
  for (const DomainRoute& route : ROUTES) valid_routes.add(route.name);
  return Kwargs{{"default_route", "general_image"},
                {"valid_routes", valid_routes},
                {"encoder", Value(std::move(encoder))},
                {"index", Value(std::move(index))},
                {"auto_sync", "local"}};
}

}  // namespace vemo_ruva::router::preset::aurelio
