// Compressors: shorten one packed context text for a query.
#pragma once

#include "vemo_ruva/context_manipulator/compressor/llmlingua_compressor.hpp"  // LLMLinguaCompressor
