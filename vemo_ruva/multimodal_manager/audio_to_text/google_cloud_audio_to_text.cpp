#include "vemo_ruva/multimodal_manager/audio_to_text/google_cloud_audio_to_text.hpp"

#include <unicode/locid.h>

#include <chrono>
#include <exception>
#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_google_cloud/credentials.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"
#include "vemo_video_downloader/video_downloader.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {

using schema::AudioTranscript;
using vemo_core::Task;

namespace {

vemo_google_cloud::CredentialsPtr read_credentials(const CredentialsJson& credentials_json) {
  if (const auto* path = std::get_if<std::string>(&credentials_json)) {
    return vemo_google_cloud::ServiceAccountCredentials::from_service_account_file(*path);
  }
  return vemo_google_cloud::ServiceAccountCredentials::from_service_account_info(
      std::get<vemo_core::Dict>(credentials_json));
}

std::vector<std::string> first_three(std::optional<std::vector<std::string>> codes) {
  if (!codes) return {"id-ID", "en-US", "en-GB"};
  if (codes->size() > 3) codes->resize(3);
  return std::move(*codes);
}

}  // namespace

GoogleCloudAudioToText::GoogleCloudAudioToText(const CredentialsJson& credentials_json, std::string bucket_name_,
                                               std::string language_code_,
                                               std::optional<std::vector<std::string>> alternative_language_codes_,
                                               std::string model_, int timeout_, std::optional<std::string> proxy_)
    : BaseAudioToText(ConverterConstruction{}) {
  vemo_core::deprecated<GoogleCloudAudioToText>(AUDIO_DEPRECATED_IN, AUDIO_REMOVED_IN, AUDIO_DEPRECATION_MESSAGE);
  const auto tokens = std::make_shared<vemo_google_cloud::AccessTokenSource>(read_credentials(credentials_json));
  speech_client = std::make_shared<vemo_google_cloud::RestSpeechClient>(tokens);
  storage_client = std::make_shared<vemo_google_cloud::RestStorageClient>(tokens);
  bucket_name = std::move(bucket_name_);
  language_code = std::move(language_code_);
  alternative_language_codes = first_three(std::move(alternative_language_codes_));
  model = std::move(model_);
  timeout = timeout_;
  proxy = std::move(proxy_);
  video_downloader = vemo_video_downloader::default_video_downloader();
}

Task<std::vector<AudioTranscript>> GoogleCloudAudioToText::convert(std::string audio_source) {
  const vemo_core::Logger& log = *logger();
  log_source(log, "Converting audio source: %s", audio_source);
  const std::optional<std::string> audio = read_audio_from_any_source(log, audio_source, proxy, video_downloader);
  if (!audio) throw vemo_core::ValueError("Unsupported audio source");
  co_return _transcribe_audio_binary(*audio);
}

std::vector<AudioTranscript> GoogleCloudAudioToText::_transcribe_audio_binary(std::string_view audio_binary_data) {
  const vemo_core::Logger& log = *logger();
  const std::string flac_binary_data = convert_audio_to_mono_flac(audio_binary_data);
  const bool is_exceed_max_duration = get_audio_duration(flac_binary_data) > MAX_AUDIO_DURATION;

  vemo_google_cloud::RecognitionAudio audio;
  std::string destination_blob_name;
  if (is_exceed_max_duration) {
    log.debug("Audio duration exceeds %d seconds, uploading to GCS", MAX_AUDIO_DURATION);
    destination_blob_name = _upload_audio_to_gcs(flac_binary_data);
    audio.uri = "gs://" + bucket_name + "/" + destination_blob_name;
  } else {
    audio.content = flac_binary_data;
  }

  const vemo_google_cloud::RecognitionConfig config{.enable_automatic_punctuation = true,
                                                    .language_code = language_code,
                                                    .alternative_language_codes = alternative_language_codes,
                                                    .model = model,
                                                    .audio_channel_count = 1};
  if (log.is_enabled_for(vemo_core::LogLevel::DEBUG)) log.debug("Transcribing audio with config: %s", config.text());

  vemo_google_cloud::RecognizeResponse response;
  try {
    const std::unique_ptr<vemo_google_cloud::Operation> operation =
        speech_client->long_running_recognize(config, audio);
    response = operation->result(std::chrono::seconds(timeout));
  } catch (const std::exception& e) {
    log.error("Error transcribing audio: %s", vemo_core::message_text(e));
    throw;
  }
  log.debug("Received transcription response with %d results", static_cast<std::int64_t>(response.results.size()));

  if (is_exceed_max_duration) _delete_file_from_gcs(destination_blob_name);
  return _convert_google_cloud_response_to_audio_transcripts(response);
}

std::string GoogleCloudAudioToText::_upload_audio_to_gcs(std::string_view audio_binary_data) {
  const vemo_google_cloud::Bucket bucket = storage_client->bucket(bucket_name);
  std::string destination_blob_name = "audio-files/" + vemo_core::uuid4() + ".flac";
  bucket.blob(destination_blob_name).upload_from_string(audio_binary_data);
  logger()->debug("Successfully uploaded audio to GCS: %s", destination_blob_name);
  return destination_blob_name;
}

void GoogleCloudAudioToText::_delete_file_from_gcs(const std::string& destination_blob_name) {
  storage_client->bucket(bucket_name).blob(destination_blob_name).remove();
  logger()->debug("Successfully deleted audio file from GCS: %s", destination_blob_name);
}

std::vector<AudioTranscript> GoogleCloudAudioToText::_convert_google_cloud_response_to_audio_transcripts(
    const vemo_google_cloud::RecognizeResponse& response) const {
  std::vector<AudioTranscript> audio_transcripts;
  audio_transcripts.reserve(response.results.size());
  for (std::size_t index = 0; index < response.results.size(); ++index) {
    const vemo_google_cloud::SpeechRecognitionResult& result = response.results[index];
    const std::int64_t start_time = index == 0 ? 0 : response.results[index - 1].result_end_time.seconds;
    const std::int64_t end_time = result.result_end_time.seconds;
    std::optional<std::string> lang_id = _convert_language_code_to_iso_639(result.language_code);
    if (result.alternatives.empty()) throw vemo_core::IndexError("list index out of range");
    audio_transcripts.push_back({.text = result.alternatives[0].transcript,
                                 .start_time = static_cast<double>(start_time),
                                 .end_time = static_cast<double>(end_time),
                                 .lang_id = std::move(lang_id)});
  }
  return audio_transcripts;
}

std::optional<std::string> GoogleCloudAudioToText::_convert_language_code_to_iso_639(
    const std::string& language_code_) const {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(language_code_, status);
  std::string language = U_SUCCESS(status) && !locale.isBogus() ? std::string(locale.getLanguage()) : std::string();
  if (language.empty()) {
    logger()->debug("Failed to convert language code: %s to ISO 639 code", language_code_);
    return std::nullopt;
  }
  for (char& c : language) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return language;
}

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
