// Builds against the installed headers and libraries and checks one answer of each layer.
#include <cstdlib>
#include <iostream>

#include "vemo_core/text_forms.hpp"
#include "vemo_ruva/utils.hpp"

int main() {
  const bool ok = vemo_ruva::utils::is_valid_language_code("en") &&
                  vemo_core::repr(vemo_core::Value(vemo_core::Tuple{"a"})) == "('a',)";
  std::cout << (ok ? "consumer: ok" : "consumer: FAILED") << "\n";
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
