// The package header alone is enough to build every translator it publishes.
#include "vemo_ruva/localization_manager/translator.hpp"

#include <type_traits>

namespace vemo_ruva::localization_manager::translator {
namespace {

template <class T>
constexpr bool is_translator = std::is_base_of_v<BaseTranslator, T> && !std::is_abstract_v<T>;

static_assert(is_translator<GoogleTranslator>);
static_assert(is_translator<LMBasedTranslator>);
static_assert(std::is_abstract_v<BaseTranslator>);

}  // namespace
}  // namespace vemo_ruva::localization_manager::translator
