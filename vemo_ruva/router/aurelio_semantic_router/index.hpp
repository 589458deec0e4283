// The route-index package: publishes AzureAISearchAurelioIndex and VectorStoreAdapterIndex. The base,
// BaseAurelioIndex, is reached through its own module.
#pragma once

#include "vemo_ruva/router/aurelio_semantic_router/index/azure_ai_search_aurelio_index.hpp"  // AzureAISearchAurelioIndex
#include "vemo_ruva/router/aurelio_semantic_router/index/vector_store_adapter_index.hpp"     // VectorStoreAdapterIndex
