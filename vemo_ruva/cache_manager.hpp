// Cache management: a component that stores values in a hybrid cache under text, mapping or tuple keys.
#pragma once

#include "vemo_ruva/cache_manager/cache_manager.hpp"  // CacheManager, CacheOperationType
