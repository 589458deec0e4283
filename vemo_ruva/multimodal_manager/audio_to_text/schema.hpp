// The audio-to-text schema package; it publishes `AudioTranscript`.
#pragma once

#include "vemo_ruva/multimodal_manager/audio_to_text/schema/audio_transcript.hpp"  // AudioTranscript
