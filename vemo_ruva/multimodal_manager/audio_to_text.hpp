// The audio-to-text package. It publishes the converters, in this order: `GeminiAudioToText`,
// `GoogleCloudAudioToText`, `ProsaAudioToText`, `OpenAIWhisperAudioToText`, `YouTubeTranscriptAudioToText`. The
// base and the deprecation notice are reached through vemo_ruva/multimodal_manager/audio_to_text/audio_to_text.hpp,
// the transcript record through vemo_ruva/multimodal_manager/audio_to_text/schema.hpp.
#pragma once

// The includes keep the package's order of publication.
// clang-format off
#include "vemo_ruva/multimodal_manager/audio_to_text/gemini_audio_to_text.hpp"              // GeminiAudioToText
#include "vemo_ruva/multimodal_manager/audio_to_text/google_cloud_audio_to_text.hpp"        // GoogleCloudAudioToText
#include "vemo_ruva/multimodal_manager/audio_to_text/prosa_audio_to_text.hpp"               // ProsaAudioToText
#include "vemo_ruva/multimodal_manager/audio_to_text/openai_whisper_audio_to_text.hpp"      // OpenAIWhisperAudioToText
#include "vemo_ruva/multimodal_manager/audio_to_text/youtube_transcript_audio_to_text.hpp"  // YouTubeTranscriptAudioToText
// clang-format on
