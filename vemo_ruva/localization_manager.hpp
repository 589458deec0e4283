// Localization: language detectors and translators over ISO 639-1 codes.
//
// The package publishes no names and loads none of its sub-packages: include
// vemo_ruva/localization_manager/lang_detector.hpp or vemo_ruva/localization_manager/translator.hpp.
#pragma once
