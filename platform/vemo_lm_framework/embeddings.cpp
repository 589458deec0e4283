#include "vemo_lm_framework/embeddings.hpp"
