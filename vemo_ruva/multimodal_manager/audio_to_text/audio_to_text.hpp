// The base of every component that turns audio into a timed transcript, and the family's deprecation notice.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/class_name.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/schema/audio_transcript.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {

inline constexpr std::string_view AUDIO_DEPRECATION_MESSAGE =
    "The `audio_to_text` from multimodal manager module have been moved to VEMO Multimodal and will be removed from "
    "VEMO Ruva in v0.9. Please use from `vemo_multimodal.modality_converter.audio_to_text` instead.";
// The version arguments of the deprecation marker on the base's and every converter's constructor.
inline constexpr std::string_view AUDIO_DEPRECATED_IN = "0.8";
inline constexpr std::string_view AUDIO_REMOVED_IN = "0.9";

// A converter's logger, named after the object's dynamic class ("GeminiAudioToText", or a derived class's name) and
// fetched on first use: while a converter's constructor runs, the object does not know its final class yet.
class ConverterLogger {
 public:
  template <class T>
  const vemo_core::LoggerPtr& get(const T& owner) const {
    std::call_once(once_, [&] { logger_ = vemo_core::LoggerManager().get_logger(vemo_core::class_name(owner)); });
    return logger_;
  }

 private:
  mutable std::once_flag once_;
  mutable vemo_core::LoggerPtr logger_;
};

// Abstract: a converter supplies `convert`. The base holds no state: no settings, no client, no logger (each
// converter keeps its own logger, named after its class).
class BaseAudioToText : public vemo_core::Component {
 public:
  BaseAudioToText(const BaseAudioToText&) = delete;
  BaseAudioToText& operator=(const BaseAudioToText&) = delete;

  // Transcribes the audio that `audio_source` names, exactly as the caller gave it (not trimmed); which sources a
  // converter accepts, and the error for one it cannot use, are its own. The segments come in the converter's
  // order, possibly none. The base's own body raises `NotImplementedError` "Subclasses must implement the
  // `convert` method to define the audio to text conversion process."
  virtual vemo_core::Task<std::vector<schema::AudioTranscript>> convert(std::string audio_source) = 0;

  // "[Start 'GeminiAudioToText'] Converting audio to text from: 'talk.wav'"; None without an "audio_source" entry.
  std::string _format_input_event(const vemo_core::Kwargs& input_dict) const override;
  // "[Finished 'GeminiAudioToText'] Converted audio to text: 3 audio transcript(s)", for a list of 3 transcripts.
  std::string _format_output_event(const vemo_core::Value& output) const override;

 protected:
  // Deprecated: gives the notice of `BaseAudioToText` itself.
  BaseAudioToText();
  // For the converters, whose constructors give their own deprecation notice in place of the base's.
  struct ConverterConstruction {};
  explicit BaseAudioToText(ConverterConstruction) noexcept {}

  // Reads only the named input "audio_source": a `ValueError` "The input kwargs for audio to text must include a
  // non-empty `audio_source` key of type `str`." when it is absent, not a text, or blank; otherwise awaits
  // `convert` with the text as given and answers its transcripts as a list of `AudioTranscript` records. The
  // other named inputs are not handed on; errors of `convert` pass unchanged.
  vemo_core::Task<vemo_core::Value> _run(vemo_core::Kwargs inputs) override;
};

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
