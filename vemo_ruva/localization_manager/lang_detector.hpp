// Language detectors: the ISO 639-1 code of a text's language, from a statistical language identifier or a language
// model.
//
// Publishes LangdetectLangDetector and LMBasedLangDetector. BaseLangDetector and DEPRECATION_MESSAGE are reached
// through vemo_ruva/localization_manager/lang_detector/lang_detector.hpp.
#pragma once

#include "vemo_ruva/localization_manager/lang_detector/langdetect_lang_detector.hpp"  // LangdetectLangDetector
#include "vemo_ruva/localization_manager/lang_detector/lm_based_lang_detector.hpp"    // LMBasedLangDetector
