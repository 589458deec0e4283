// The package header alone is enough to build every detector it publishes.
#include "vemo_ruva/localization_manager/lang_detector.hpp"

#include <type_traits>

#include "vemo_ruva/localization_manager.hpp"

namespace vemo_ruva::localization_manager::lang_detector {
namespace {

template <class D>
constexpr bool is_detector = std::is_base_of_v<BaseLangDetector, D> && !std::is_abstract_v<D>;

static_assert(is_detector<LangdetectLangDetector>);
static_assert(is_detector<LMBasedLangDetector>);
static_assert(std::is_abstract_v<BaseLangDetector>);

}  // namespace
}  // namespace vemo_ruva::localization_manager::lang_detector
