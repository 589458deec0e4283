// Translators: a text into the language of an ISO 639-1 code, by a web translation service or a language model.
//
// Publishes GoogleTranslator and LMBasedTranslator. BaseTranslator and DEPRECATION_MESSAGE are reached through
// vemo_ruva/localization_manager/translator/translator.hpp.
#pragma once

#include "vemo_ruva/localization_manager/translator/google_translator.hpp"    // GoogleTranslator
#include "vemo_ruva/localization_manager/translator/lm_based_translator.hpp"  // LMBasedTranslator
