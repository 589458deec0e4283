#include "vemo_ruva/graph_transformer/constant.hpp"

namespace vemo_ruva::graph_transformer {

using vemo_core::List;
using vemo_core::Tuple;

const std::vector<std::string>& MINDMAP_DEFAULT_ALLOWED_NODES() {
  static const std::vector<std::string> nodes{"CentralTheme", "MainIdea", "SubIdea"};
  return nodes;
}

const List& MINDMAP_DEFAULT_ALLOWED_RELATIONSHIPS() {
  static const List relationships{Tuple{"CentralTheme", "HAS_MAIN_IDEA", "MainIdea"},
                                  Tuple{"MainIdea", "HAS_SUB_IDEA", "SubIdea"},
                                  Tuple{"SubIdea", "HAS_SUB_IDEA", "SubIdea"}};
  return relationships;
}

}  // namespace vemo_ruva::graph_transformer
