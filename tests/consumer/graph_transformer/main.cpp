// Built with nothing but `pkg-config --cflags --libs vemo_ruva`: the graph transformer's export header compiles only
// with the build's definitions (the mind map needs the tolerant JSON reader), and a transformer is made.
#include <cstdlib>
#include <iostream>

#include "vemo_ruva/graph_transformer.hpp"

int main() {
  using namespace vemo_ruva::graph_transformer;
  // Building the invoker from a model id needs no network; nothing is sent here.
  LMBasedGraphTransformer transformer(
      GraphTransformerParams{.model_id = "google/gemini-2.5-flash", .credentials = "not-a-real-key"});
  const GraphDocument empty{};
  const bool ok = empty.nodes.empty() && empty.relationships.empty();
  std::cout << (ok ? "graph transformer consumer: ok" : "graph transformer consumer: FAILED") << "\n";
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
