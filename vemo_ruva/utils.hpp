// Utility modules for use in the VEMO Ruva package.
//
// The package publishes `is_valid_language_code`; `get_language_name` (vemo_ruva/utils/language.hpp) and
// `encode_bytes` (vemo_ruva/utils/data_utils.hpp) are reached through their own modules.
#pragma once

#include "vemo_ruva/utils/language.hpp"
