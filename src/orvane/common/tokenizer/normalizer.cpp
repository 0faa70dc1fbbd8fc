#include "orvane/common/tokenizer/normalizer.hpp"

#include "orvane/common/tokenizer/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace orvane::common::tokenizer {
namespace {

using Op = Normalizer::Op;

bool is_whole_text(Op op) { return op == Op::Nfd || op == Op::Nfc || op == Op::Nfkd || op == Op::Nfkc; }

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The library normalises with Unicode 9.0 data: newer characters neither decompose nor
// reorder, so ICU's forms are filtered to the characters assigned by then.
const icu::UnicodeSet& unicode9_characters() {
  // Built once and then frozen; the filtered forms in icu_form keep references to it, so it must
  // outlive them.
  static const icu::UnicodeSet set = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet s(icu::UnicodeString(u"[:Age=9.0:]"), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU character age data is unavailable");
    s.freeze();
    return s;
  }();
  return set;
}

const icu::Normalizer2& base_form(Op op) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = nullptr;
  switch (op) {
    case Op::Nfd: form = icu::Normalizer2::getNFDInstance(status); break;
    case Op::Nfc: form = icu::Normalizer2::getNFCInstance(status); break;
    case Op::Nfkd: form = icu::Normalizer2::getNFKDInstance(status); break;
    default: form = icu::Normalizer2::getNFKCInstance(status); break;
  }
  if (U_FAILURE(status) || form == nullptr) throw std::runtime_error("ICU normalisation data is unavailable");
  return *form;
}

const icu::Normalizer2& icu_form(Op op) {
  static const icu::FilteredNormalizer2 nfd(base_form(Op::Nfd), unicode9_characters());
  static const icu::FilteredNormalizer2 nfc(base_form(Op::Nfc), unicode9_characters());
  static const icu::FilteredNormalizer2 nfkd(base_form(Op::Nfkd), unicode9_characters());
  static const icu::FilteredNormalizer2 nfkc(base_form(Op::Nfkc), unicode9_characters());
  switch (op) {
    case Op::Nfd: return nfd;
    case Op::Nfc: return nfc;
    case Op::Nfkd: return nfkd;
    default: return nfkc;
  }
}

// ICU puts each run of combining marks in class order by insertion, which costs the square of
// the run's length ("a" and ten thousand alternating accents). A run of characters that decompose
// to marks alone (class above 0) is decomposed and stably sorted by class here first, as the form
// would do it; ICU then only moves the few marks a letter before the run decomposes to, and gives
// the same text. Short runs are left to ICU.
constexpr std::size_t kMarkRunToSort = 32;

void sort_mark_runs(Op op, std::string_view in, std::string& out) {
  const icu::Normalizer2& decomposer = base_form(op == Op::Nfd || op == Op::Nfc ? Op::Nfd : Op::Nfkd);
  const icu::UnicodeSet& assigned = unicode9_characters();  // the filtered form leaves the others alone
  std::vector<std::pair<std::uint8_t, char32_t>> marks;  // the run's, decomposed
  std::size_t run_begin = 0;
  std::size_t run_chars = 0;
  const auto end_run = [&](std::size_t at) {
    if (run_chars >= kMarkRunToSort) {
      std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& mark : marks) unicode::append_utf8(out, mark.second);
    } else {
      out.append(in.substr(run_begin, at - run_begin));
    }
    marks.clear();
    run_chars = 0;
  };
  icu::UnicodeString decomposition;
  for (std::size_t pos = 0; pos < in.size();) {
    const std::size_t at = pos;
    const char32_t cp = unicode::next(in, pos);
    bool all_marks = cp >= 0x300 && assigned.contains(static_cast<UChar32>(cp));
    if (all_marks && !decomposer.getDecomposition(static_cast<UChar32>(cp), decomposition)) {
      decomposition.setTo(static_cast<UChar32>(cp));
    }
    const std::size_t marks_before = marks.size();
    for (int32_t i = 0; all_marks && i < decomposition.length();) {
      const UChar32 c = decomposition.char32At(i);
      i += U16_LENGTH(c);
      const std::uint8_t ccc = u_getCombiningClass(c);
      if (ccc == 0) all_marks = false;
      marks.emplace_back(ccc, static_cast<char32_t>(c));
    }
    if (all_marks) {
      if (run_chars++ == 0) run_begin = at;
      continue;
    }
    marks.resize(marks_before);
    if (run_chars > 0) end_run(at);
    out.append(in.substr(at, pos - at));
  }
  if (run_chars > 0) end_run(in.size());
}

// Runs one character through the per-character ops from `k` on; each op may drop or expand it.
void emit(const std::vector<Op>& ops, std::size_t k, char32_t cp, std::string& out) {
  // An op that yields several characters recurses from k + 1, so the later ops see each piece but
  // this op does not run on them again. With ChineseChars as the last op, 中 comes out as space, 中,
  // space.
  for (; k < ops.size(); ++k) {
    switch (ops[k]) {
      case Op::CleanText:
        if (unicode::is_removed_control(cp)) return;
        if (unicode::is_white_space(cp)) cp = ' ';
        break;
      case Op::ChineseChars:
        if (unicode::is_chinese(cp)) {
          emit(ops, k + 1, ' ', out);
          emit(ops, k + 1, cp, out);
          emit(ops, k + 1, ' ', out);
          return;
        }
        break;
      case Op::StripNonspacing:
        if (unicode::is_nonspacing_mark(cp)) return;
        break;
      case Op::StripMarks:
        if (unicode::is_mark(cp)) return;
        break;
      case Op::Lowercase: {
        char32_t lower[2];
        if (unicode::lowercase(cp, lower) == 2) {
          emit(ops, k + 1, lower[0], out);
          emit(ops, k + 1, lower[1], out);
          return;
        }
        cp = lower[0];
        break;
      }
      default:
        break;
    }
  }
  unicode::append_utf8(out, cp);
}

void run_per_char(const std::vector<Op>& ops, bool lowercase, std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() + 8);
  for (std::size_t pos = 0; pos < in.size();) {
    // Printable ASCII only ever changes case here: copy such runs whole.
    std::size_t end = pos;
    while (end < in.size() && static_cast<unsigned char>(in[end]) >= 0x20 && static_cast<unsigned char>(in[end]) < 0x7F) ++end;
    if (end > pos) {
      const std::size_t at = out.size();
      out.append(in.substr(pos, end - pos));
      if (lowercase) {
        for (std::size_t i = at; i < out.size(); ++i) {
          if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
        }
      }
      pos = end;
      continue;
    }
    // Controls, DEL and non-ASCII characters go through the ops one at a time; next() moves `pos`
    // past the character, which keeps the loop advancing.
    emit(ops, 0, unicode::next(in, pos), out);
  }
}

}  // namespace

void Normalizer::add(Op op) {
  const bool per_char = !is_whole_text(op);
  // Consecutive per-character ops share a stage, while a whole-text form opens its own. CleanText,
  // ChineseChars, Nfd, StripNonspacing, Lowercase gives three stages: the first two ops, Nfd
  // alone, the last two. apply relies on this when it takes only ops.front() for a form.
  if (!per_char || stages_.empty() || !stages_.back().per_char) stages_.push_back(Stage{per_char, false, {}});
  stages_.back().ops.push_back(op);
  if (op == Op::Lowercase) stages_.back().lowercase = true;
  if (op == Op::CleanText) ascii_clean_ = true;
  if (op == Op::Lowercase) ascii_lowercase_ = true;
}

void Normalizer::apply(std::string_view in, std::string& out, std::string& scratch) const {
  if (is_ascii(in)) {
    // One pass: on ASCII only cleaning and lowercasing do anything, in any order.
    out.resize(in.size());
    char* dst = out.data();
    for (const char c : in) {
      const auto b = static_cast<unsigned char>(c);
      if (ascii_clean_ && (b < 0x20 || b == 0x7F)) {
        if (b == '\t' || b == '\n' || b == '\r') *dst++ = ' ';
        continue;
      }
      *dst++ = static_cast<char>(ascii_lowercase_ && b >= 'A' && b <= 'Z' ? b + 32 : b);
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return;
  }
  // Each stage reads the previous result.
  std::string_view current = in;
  std::string* target = &out;
  std::string* spare = &scratch;
  bool wrote = false;
  for (const auto& stage : stages_) {
    if (stage.per_char) {
      run_per_char(stage.ops, stage.lowercase, current, *target);
    } else {
      if (current.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long to normalise");
      std::string sorted;
      sort_mark_runs(stage.ops.front(), current, sorted);
      current = sorted;
      target->clear();
      icu::StringByteSink<std::string> sink(target, static_cast<int32_t>(std::min<std::size_t>(current.size(), 1 << 20)));
      UErrorCode status = U_ZERO_ERROR;
      icu_form(stage.ops.front()).normalizeUTF8(0, icu::StringPiece(current.data(), static_cast<int32_t>(current.size())), sink, nullptr, status);
      if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation failed");
    }
    current = *target;
    std::swap(target, spare);
    wrote = true;
  }
  if (!wrote) {
    out.assign(in);
  } else if (current.data() != out.data()) {
    out.swap(scratch);
  }
}

}  // namespace orvane::common::tokenizer
