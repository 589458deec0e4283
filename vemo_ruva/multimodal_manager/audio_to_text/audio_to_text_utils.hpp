// What the audio converters share: the audio check, the duration and the mono FLAC form of audio held in memory.
//
// "Audio" is whatever libsndfile opens from the bytes alone (the format detected from the data; no name, extension
// or MIME type comes with them) and decodes to the end without an error; no list of accepted formats is kept here.
// Each call decodes the whole payload in memory, on the calling thread, and keeps nothing: converters call these
// on the event loop, which a long decode holds up.
#pragma once

#include <string>
#include <string_view>

#include "vemo_core/logging.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {

// The module logger, "vemo_ruva.multimodal_manager.audio_to_text.audio_to_text_utils"; written at debug level only.
const vemo_core::LoggerPtr& audio_utils_logger();

// Whether the bytes are audio: every frame decodes. Never raises because of the bytes: a failure is a debug line
// "The provided binary data is not a valid audio file with error: <libsndfile's text>" and false.
bool is_binary_data_audio(std::string_view audio_binary_data);

// The length in seconds: the frame count libsndfile reports divided by the sample rate (48000 frames at 16000 Hz
// give 3.0). Bytes libsndfile cannot open raise its error as a `RuntimeError`.
double get_audio_duration(std::string_view audio_binary_data);

// A complete one-channel FLAC file with 24-bit samples at the source's sample rate and with the source's frames;
// several channels become their mean per frame, and nothing else changes (no resampling, no change of level).
// libsndfile's errors, for bytes it cannot decode or a failing encoder, raise a `RuntimeError`.
std::string convert_audio_to_mono_flac(std::string_view input_audio_bytes);

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
