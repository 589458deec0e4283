// The statistical language identifier: which languages a text is written in, with their shares, from the
// n-gram tables of CLD2 (Debian's libcld2), compiled in with VEMO_WITH_CLD2.
//
// Tags are CLD2's language codes, with its two withdrawn ISO 639-1 codes given as their current ones ("iw" → "he",
// "jw" → "jv"); languages without a two-letter code keep CLD2's longer tags ("zh-Hant", "haw", "ceb"). The tables are
// built into the library: nothing is loaded or downloaded, and the answers are the same from run to run. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vemo_langdetect {

struct Language {
  std::string lang;  // the tag
  double prob;       // the share of the text's letters in that language, 0..1
  bool operator==(const Language&) const = default;
};

// The recognised languages of `text`, most likely first (at most three); empty when the text holds no letters CLD2
// can place (digits, punctuation, the empty text). Short texts get CLD2's best-effort answer. `ValueError` for a
// text that is not valid UTF-8 (naming the offset of the first bad byte) or that is longer than 2 GiB.
std::vector<Language> detect_langs(std::string_view text);

// The tag of the most likely language of `text`; `ValueError` "No language could be identified in the text." when
// there is none, and the errors of `detect_langs`.
std::string detect(std::string_view text);

}  // namespace vemo_langdetect
