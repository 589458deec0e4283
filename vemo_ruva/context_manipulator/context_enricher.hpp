// Context enrichers: enrich retrieved chunks before generation.
#pragma once

#include "vemo_ruva/context_manipulator/context_enricher/metadata_context_enricher.hpp"  // MetadataContextEnricher
