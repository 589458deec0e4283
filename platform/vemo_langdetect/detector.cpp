#include "vemo_langdetect/detector.hpp"

// CLD2's header uses FILE without including <cstdio>.
#include <cstdio>
//
#include <cld2/public/compact_lang_det.h>

#include <climits>
#include <string_view>

#include "vemo_core/errors.hpp"

namespace vemo_langdetect {

namespace {

// CLD2 still answers with the codes ISO 639-1 withdrew for these two languages.
std::string current_tag(CLD2::Language language) {
  const std::string_view code = CLD2::LanguageCode(language);
  if (code == "iw") return "he";
  if (code == "jw") return "jv";
  return std::string(code);
}

}  // namespace

std::vector<Language> detect_langs(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    throw vemo_core::ValueError("The text is too long for language identification (more than 2 GiB).");
  }
  CLD2::Language languages[3];
  int percents[3];
  double scores[3];
  int text_bytes = 0;
  bool reliable = false;
  int valid_prefix_bytes = 0;
  // The checking entry: the other entries read past the end of text that is not valid UTF-8.
  CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), static_cast<int>(text.size()), /*is_plain_text=*/true,
                                          /*cld_hints=*/nullptr, CLD2::kCLDFlagBestEffort, languages, percents, scores,
                                          /*resultchunkvector=*/nullptr, &text_bytes, &reliable, &valid_prefix_bytes);
  if (static_cast<std::size_t>(valid_prefix_bytes) < text.size()) {
    throw vemo_core::ValueError("The text is not valid UTF-8 (at byte " + std::to_string(valid_prefix_bytes) + ").");
  }
  std::vector<Language> found;
  for (int i = 0; i < 3; ++i) {
    if (languages[i] == CLD2::UNKNOWN_LANGUAGE || percents[i] <= 0) continue;
    found.push_back({current_tag(languages[i]), percents[i] / 100.0});
  }
  return found;
}

std::string detect(std::string_view text) {
  std::vector<Language> found = detect_langs(text);
  if (found.empty()) throw vemo_core::ValueError("No language could be identified in the text.");
  return std::move(found.front().lang);
}

}  // namespace vemo_langdetect
