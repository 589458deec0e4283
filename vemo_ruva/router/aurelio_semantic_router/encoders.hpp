// The encoders package: publishes TEIEncoder, LangchainEmbeddingsEncoder and EMInvokerEncoder. No header of the
// library includes it; a host includes it, or one encoder's header, when it wants an encoder.
#pragma once

#include "vemo_ruva/router/aurelio_semantic_router/encoders/tei_encoder.hpp"        // TEIEncoder
#include "vemo_ruva/router/aurelio_semantic_router/encoders/langchain_encoder.hpp"  // LangchainEmbeddingsEncoder
#include "vemo_ruva/router/aurelio_semantic_router/encoders/em_invoker_encoder.hpp" // EMInvokerEncoder
