// The semantic-routing package: publishes AurelioSemanticRouter. The route indexes
// (vemo_ruva/router/aurelio_semantic_router/index.hpp) and the encoders
// (vemo_ruva/router/aurelio_semantic_router/encoders.hpp) are packages of their own.
#pragma once

#include "vemo_ruva/router/aurelio_semantic_router/aurelio_semantic_router.hpp"  // AurelioSemanticRouter
