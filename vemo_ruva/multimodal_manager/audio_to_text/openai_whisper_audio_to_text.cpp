/*
 * Transcribes audio through the OpenAI transcription endpoint. `convert` finds the audio bytes and
 * passes them to `_transcribe_audio_file`, which re-encodes them as mono FLAC, shrinks them step
 * by step if they exceed `max_audio_size`, and sends them in one request. The reply's segments and
 * words then become transcripts that all carry the same language code. That code comes from a
 * table of English language names, built once per process and shared by all converters.
 */
#include "vemo_ruva/multimodal_manager/audio_to_text/openai_whisper_audio_to_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"
#include "vemo_ruva/utils/language.hpp"
#include "vemo_signal/resample.hpp"
#include "vemo_video_downloader/video_downloader.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {

using schema::AudioTranscript;
using vemo_core::Task;
using vemo_core::Value;

namespace {

// One attempt at a smaller file. The rate and channel count steer the conversion; `bit_depth`
// appears in the log line, while the encoder used is always the 16-bit one.
struct ReductionStep {
  int sample_rate;
  int channels;
  int bit_depth;
};
// Ordered from best to worst quality, because the first step whose result fits is the one sent.
// The steps build on one another, so the rates have to fall.
constexpr std::array<ReductionStep, 4> REDUCTION_STEPS{{{16000, 1, 16}, {8000, 1, 16}, {4000, 1, 16}, {2000, 1, 16}}};

std::string folded(const icu::UnicodeString& text) {
  // `foldCase` changes the string it is called on, so the caller's text is copied first.
  icu::UnicodeString copy = text;
  std::string out;
  copy.foldCase().toUTF8String(out);
  return out;
}

// The names the transcription service reports for the languages it detects, where its own codes are not always
// BCP 47's (its javanese is "jw"): the codes are BCP 47's. CLDR's names know most of them.
constexpr std::pair<std::string_view, std::string_view> SERVICE_LANGUAGE_NAMES[] = {
    {"english", "en"},        {"chinese", "zh"},       {"german", "de"},    {"spanish", "es"},    {"russian", "ru"},
    {"korean", "ko"},         {"french", "fr"},        {"japanese", "ja"},  {"portuguese", "pt"}, {"turkish", "tr"},
    {"polish", "pl"},         {"catalan", "ca"},       {"dutch", "nl"},     {"arabic", "ar"},     {"swedish", "sv"},
    {"italian", "it"},        {"indonesian", "id"},    {"hindi", "hi"},     {"finnish", "fi"},    {"vietnamese", "vi"},
    {"hebrew", "he"},         {"ukrainian", "uk"},     {"greek", "el"},     {"malay", "ms"},      {"czech", "cs"},
    {"romanian", "ro"},       {"danish", "da"},        {"hungarian", "hu"}, {"tamil", "ta"},      {"norwegian", "no"},
    {"thai", "th"},           {"urdu", "ur"},          {"croatian", "hr"},  {"bulgarian", "bg"},  {"lithuanian", "lt"},
    {"latin", "la"},          {"maori", "mi"},         {"malayalam", "ml"}, {"welsh", "cy"},      {"slovak", "sk"},
    {"telugu", "te"},         {"persian", "fa"},       {"latvian", "lv"},   {"bengali", "bn"},    {"serbian", "sr"},
    {"azerbaijani", "az"},    {"slovenian", "sl"},     {"kannada", "kn"},   {"estonian", "et"},   {"macedonian", "mk"},
    {"breton", "br"},         {"basque", "eu"},        {"icelandic", "is"}, {"armenian", "hy"},   {"nepali", "ne"},
    {"mongolian", "mn"},      {"bosnian", "bs"},       {"kazakh", "kk"},    {"albanian", "sq"},   {"swahili", "sw"},
    {"galician", "gl"},       {"marathi", "mr"},       {"punjabi", "pa"},   {"sinhala", "si"},    {"khmer", "km"},
    {"shona", "sn"},          {"yoruba", "yo"},        {"somali", "so"},    {"afrikaans", "af"},  {"occitan", "oc"},
    {"georgian", "ka"},       {"belarusian", "be"},    {"tajik", "tg"},     {"sindhi", "sd"},     {"gujarati", "gu"},
    {"amharic", "am"},        {"yiddish", "yi"},       {"lao", "lo"},       {"uzbek", "uz"},      {"faroese", "fo"},
    {"haitian creole", "ht"}, {"pashto", "ps"},        {"turkmen", "tk"},   {"nynorsk", "nn"},    {"maltese", "mt"},
    {"sanskrit", "sa"},       {"luxembourgish", "lb"}, {"myanmar", "my"},   {"tibetan", "bo"},    {"tagalog", "tl"},
    {"malagasy", "mg"},       {"assamese", "as"},      {"tatar", "tt"},     {"hawaiian", "haw"},  {"lingala", "ln"},
    {"hausa", "ha"},          {"bashkir", "ba"},       {"javanese", "jv"},  {"sundanese", "su"},  {"cantonese", "yue"},
};

// Case-folded English display name → language code, for every ISO language ICU names (a two-letter code wins over
// a three-letter one of the same name; codes ICU has no name for are left out), then for the service's own names
// that CLDR names otherwise ("bengali", CLDR's "Bangla").
const std::unordered_map<std::string, std::string>& language_codes_by_name() {
  // Built on first use; initialization of a local static is thread-safe, and the table is never
  // changed afterwards.
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> codes;
    for (const char* const* code = icu::Locale::getISOLanguages(); *code != nullptr; ++code) {
      icu::UnicodeString name;
      icu::Locale(*code).getDisplayLanguage(icu::Locale::getEnglish(), name);
      std::string key = folded(name);
      // For a code it has no name for, ICU returns the code itself. Such an entry would make a
      // bare code look like a language name.
      if (key == folded(icu::UnicodeString::fromUTF8(*code))) continue;
      // `emplace` leaves an existing entry alone and returns its position, which the next line
      // uses to decide between two codes of one name.
      auto [at, inserted] = codes.emplace(std::move(key), *code);
      if (!inserted && at->second.size() > 2 && std::char_traits<char>::length(*code) == 2) at->second = *code;
    }
    // Also through `emplace`, so a name ICU already supplied keeps its code and only absent ones
    // are added, such as "bengali" with "bn".
    for (const auto& [name, code] : SERVICE_LANGUAGE_NAMES) codes.emplace(name, code);
    return codes;
  }();
  return table;
}

// Scales a sample from the range -1 to 1 and drops the fraction: 0.5 becomes 16383, and an
// overshoot of 1.2 is held at 32767.
std::int16_t to_pcm16(double sample) {
  const double scaled = sample * 32767.0;
  // NaN passes through `clamp` unchanged, and casting it to an integer is undefined, so it becomes
  // silence here.
  if (std::isnan(scaled)) return 0;
  // Casting a value outside the 16-bit range is undefined; the Fourier resampler can overshoot full scale.
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// Serves the log line. A missing field or one that is not a list counts as 0, so logging cannot
// fail on a reply that the conversion has yet to judge.
std::size_t item_count(const vemo_core::Dict& transcription, const char* field) {
  const Value* items = transcription.find(field);
  return items != nullptr && items->is_list() ? items->as_list().size() : 0;
}

// The named fields of a reply item as a record's inputs; a missing field stays missing, for the record to report.
AudioTranscript transcript_of(const Value& item, const char* text_field, const std::optional<std::string>& lang_id) {
  vemo_core::Kwargs named;
  // An item that is not an object contributes no fields, leaving just the language for the record
  // to work with.
  if (item.is_dict()) {
    const vemo_core::Dict& fields = item.as_dict();
    if (const Value* text = fields.find(text_field)) named.set("text", *text);
    if (const Value* start = fields.find("start")) named.set("start_time", *start);
    if (const Value* end = fields.find("end")) named.set("end_time", *end);
  }
  // Set in every case, with null for an unknown language, unlike the fields above, which are left
  // out when absent.
  named.set("lang_id", lang_id ? Value(*lang_id) : Value());
  return AudioTranscript::create(named);
}

}  // namespace

OpenAIWhisperAudioToText::OpenAIWhisperAudioToText(std::string api_key, std::string model_,
                                                   std::optional<std::string> language_,
                                                   std::optional<std::string> prompt_, double temperature_,
                                                   std::string timestamp_granularity_,
                                                   std::optional<std::string> proxy_)
    : BaseAudioToText(ConverterConstruction{}) {
  // Given before the client is built, so the notice appears for each attempt to construct, even
  // one that fails later on.
  vemo_core::deprecated<OpenAIWhisperAudioToText>(AUDIO_DEPRECATED_IN, AUDIO_REMOVED_IN, AUDIO_DEPRECATION_MESSAGE);
  client = std::make_shared<vemo_openai::OpenAI>(std::move(api_key));
  model = std::move(model_);
  language = std::move(language_);
  prompt = std::move(prompt_);
  temperature = temperature_;
  timestamp_granularity = std::move(timestamp_granularity_);
  // Handed to the audio readers by `convert`; the OpenAI client above is built from the key alone
  // and does not receive it.
  proxy = std::move(proxy_);
  video_downloader = vemo_video_downloader::default_video_downloader();
}

// Contains no `co_await`, so reading, encoding and the request all block the thread that runs the
// task. The source is taken by value so that the coroutine owns it.
Task<std::vector<AudioTranscript>> OpenAIWhisperAudioToText::convert(std::string audio_source) {
  const vemo_core::Logger& log = *logger();
  log_source(log, "Converting audio source: %s", audio_source);
  std::optional<std::string> audio = read_audio_from_any_source(log, audio_source, proxy, video_downloader);
  // An empty optional means that no reader accepted the source; the exception reaches whoever
  // awaits the task.
  if (!audio) throw vemo_core::ValueError("Unsupported audio source");
  co_return _transcribe_audio_file(*audio);
}

std::vector<AudioTranscript> OpenAIWhisperAudioToText::_transcribe_audio_file(std::string_view audio) {
  const vemo_core::Logger& log = *logger();
  // Done for every input, whatever its format, so the size limit below applies to the FLAC that is
  // sent and not to the bytes received.
  std::string flac = convert_audio_to_mono_flac(audio);
  // A file of exactly the maximum size is sent as it is, in agreement with the `<=` that ends the
  // reduction.
  if (flac.size() > max_audio_size) {
    log.debug("Audio file size %d bytes exceeds the maximum allowed size: %d bytes", flac.size(), max_audio_size);
    flac = _reduce_file_size(flac);
  }
  // Has to come before the request is filled in, because `flac` is moved from there and its size
  // would no longer be meaningful.
  log.debug("%s", "Transcribing audio file: ('audio.flac', <" + std::to_string(flac.size()) + " bytes>, 'audio/flac')");

  // Timestamps are returned in the "verbose_json" format, which the conversion below depends on
  // for start, end and language.
  vemo_openai::TranscriptionCreateParams params{
      .model = model,
      .file = {.filename = "audio.flac", .content = std::move(flac), .content_type = "audio/flac"},
      .language = language,
      .prompt = prompt,
      .response_format = "verbose_json",
      .temperature = temperature,
      .timestamp_granularities = {timestamp_granularity}};
  const Value transcription = client->create_transcription(params);

  // Guards the count alone; a reply of another type goes on to the conversion, which raises
  // `TypeError` for it.
  if (transcription.is_dict()) {
    const vemo_core::Dict& reply = transcription.as_dict();
    log.debug("Received transcription response with %d segments/words",
              item_count(reply, "segments") + item_count(reply, "words"));
  }
  return _convert_whisper_response_to_audio_transcripts(transcription);
}

std::string OpenAIWhisperAudioToText::_reduce_file_size(std::string_view audio_bytes) const {
  // One signal per channel, each with room for the resampler's in-place transforms.
  DecodedSignal decoded = decode_signal(audio_bytes, 2);
  // The rate of the signal as it stands now, updated after each resampling, so that every step
  // computes from the right base.
  int rate = decoded.sample_rate;
  std::vector<std::vector<double>> signal = std::move(decoded.channels);

  const std::array<ReductionStep, 4> steps = REDUCTION_STEPS;
  for (const ReductionStep& step : steps) {
    if (step.sample_rate != rate) {
      // 64 bits are needed for the product: two hours at 44100 Hz are 317520000 frames, and times
      // 16000 that is far beyond 32 bits.
      const auto frames = static_cast<std::int64_t>(signal.front().size());
      // Keeps the duration the same at the new rate, dropping a partial frame: 441001 frames at
      // 44100 Hz become 160000 at 16000 Hz.
      const auto target = static_cast<std::size_t>(static_cast<double>(frames * step.sample_rate) / rate);
      for (std::vector<double>& channel : signal) channel = vemo_signal::resample(std::move(channel), target);
      // The next step starts from this already reduced signal and not from the original.
      rate = step.sample_rate;
    }
    if (step.channels == 1 && signal.size() > 1) {
      std::vector<double> mono(signal.front().size());
      for (std::size_t frame = 0; frame < mono.size(); ++frame) {
        double sum = 0.0;
        for (const std::vector<double>& channel : signal) sum += channel[frame];
        // The mean, not the sum, so that mixing cannot exceed the range of the inputs: 0.8 and 0.4
        // give 0.6.
        mono[frame] = sum / static_cast<double>(signal.size());
      }
      // A single channel remains, so later steps skip the mixing.
      signal.assign(1, std::move(mono));
    }

    const std::size_t channels = signal.size();
    // Samples are interleaved by frame for the encoder: with two channels, frame 3 of channel 1
    // goes to index 3 * 2 + 1 = 7.
    std::vector<std::int16_t> samples(signal.front().size() * channels);
    for (std::size_t channel = 0; channel < channels; ++channel) {
      const std::vector<double>& source = signal[channel];
      for (std::size_t frame = 0; frame < source.size(); ++frame)
        samples[frame * channels + channel] = to_pcm16(source[frame]);
    }
    std::string encoded = encode_flac_pcm16(samples, rate, static_cast<int>(channels));

    char line[200];
    // `snprintf` never writes past the buffer. A size shown as 1.00 MB is 1048576 bytes.
    std::snprintf(line, sizeof line,
                  "Reduced size with {'sample_rate': %d, 'channels': %d, 'bit_depth': %d}: %.2f MB (SR: %dHz, Ch: %d, "
                  "Depth: %d-bit)",
                  step.sample_rate, step.channels, step.bit_depth, static_cast<double>(encoded.size()) / 1048576.0,
                  step.sample_rate, step.channels, step.bit_depth);
    logger()->debug("%s", std::string(line));
    if (encoded.size() <= max_audio_size) return encoded;
  }
  // Reached when even the last step, 2000 Hz mono, is too large. Nothing has been sent to the
  // service by then.
  throw vemo_core::ValueError("Unable to reduce file size below limit even with lowest quality settings");
}

// Segments come before words in the result, so a reply with both lists yields both, one after the
// other, not merged by time.
std::vector<AudioTranscript> OpenAIWhisperAudioToText::_convert_whisper_response_to_audio_transcripts(
    const Value& transcription) const {
  if (!transcription.is_dict()) throw vemo_core::TypeError("The transcription reply is not a JSON object");
  const vemo_core::Dict& reply = transcription.as_dict();
  std::optional<std::string> lang_id;
  // A missing, empty or non-text language leaves the code null, and no lookup or log line follows.
  if (const Value* name = reply.find("language"); name != nullptr && name->is_str() && !name->as_str().empty()) {
    lang_id = _convert_language_to_iso_639(name->as_str());
  }
  std::vector<AudioTranscript> audio_transcripts;
  // The two lists name their text differently: a segment has it under "text", a word under "word".
  for (const auto& [field, text_field] : {std::pair{"segments", "text"}, std::pair{"words", "word"}}) {
    const Value* items = reply.find(field);
    // Absent and null both mean that this kind of timestamp was not returned, and the other list
    // is still read.
    if (items == nullptr || items->is_none()) continue;
    for (const Value& item : items->as_list()) audio_transcripts.push_back(transcript_of(item, text_field, lang_id));
  }
  return audio_transcripts;
}

// Tries the table first, then the general lookup. "Indonesian" is folded to "indonesian" and found
// as "id"; a name neither knows gives null, and the transcripts are kept without a language.
std::optional<std::string> OpenAIWhisperAudioToText::_convert_language_to_iso_639(const std::string& language_) const {
  const std::string name = folded(icu::UnicodeString::fromUTF8(language_));
  const auto& codes = language_codes_by_name();
  if (const auto found = codes.find(name); found != codes.end()) return found->second;
  // Receives the name as the reply spelled it, not the folded form used for the table.
  if (std::optional<std::string> code = utils::find_language_code(language_)) return code;
  // The name is the reply's, which may echo the request, key and all.
  logger()->debug("Failed to convert language: %s to ISO 639 code", client ? client->mask(language_) : language_);
  return std::nullopt;
}

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
