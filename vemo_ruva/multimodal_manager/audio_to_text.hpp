// The audio-to-text package. It publishes the converters, in this order: `GeminiAudioToText`,
// `GoogleCloudAudioToText`, `ProsaAudioToText`, `OpenAIWhisperAudioToText`, `YouTubeTranscriptAudioToText`; none of
// them is built yet, so for now it publishes nothing. The base and the deprecation notice are reached through
// vemo_ruva/multimodal_manager/audio_to_text/audio_to_text.hpp, the transcript record through
// vemo_ruva/multimodal_manager/audio_to_text/schema.hpp.
#pragma once
