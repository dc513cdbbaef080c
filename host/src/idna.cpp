/*
 * Converts a domain name to its ASCII form. Each code point is mapped through a sorted range
 * table, the result is normalized to NFC, and it is split on dots. Labels starting with "xn--" are
 * Punycode-decoded, and every label is validated, including joiner context. The bidi rule is
 * applied to every label once any label is right-to-left. Labels that are not ASCII are then
 * Punycode-encoded. Any failure along the way makes to_ascii return nullopt, and the Punycode
 * encoder and decoder are also exposed on their own.
 */
#include "idna.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "idna_data.h"
#include "unicode_nfc.h"

namespace tavix::idna {
namespace {

using idna_data::Status;

// -- Tables --------------------------------------------------------------------------

const idna_data::MappingRange& mapping_of(char32_t c) {
  // This is a binary search over the starts of the ranges. upper_bound finds the first range that
  // starts after c, and the range before it holds c. For example, with starts 0, 10 and 20, c = 15
  // stops at 20 and returns the range starting at 10.
  const auto* begin = idna_data::kMappingRanges;
  const auto* end = begin + idna_data::kMappingRangeCount;
  const auto* it =
      std::upper_bound(begin, end, c, [](char32_t cp, const auto& r) { return cp < r.first; });
  return *(it - 1);  // the table starts at U+0000 and covers every code point
}

std::uint8_t properties_of(char32_t c) {
  const auto* begin = idna_data::kPropertyRanges;
  const auto* end = begin + idna_data::kPropertyRangeCount;
  const auto* it =
      std::upper_bound(begin, end, c, [](char32_t cp, const auto& r) { return cp < r.first; });
  // The property table need not start at U+0000. Code points before its first range get flags 0,
  // meaning bidi group `other` and none of the bit properties.
  return it == begin ? 0 : (it - 1)->flags;
}

// The enumerator order must match the table, because bidi_of casts the low three flag bits
// straight to this type.
enum class BidiGroup : std::uint8_t { other, l, r_or_al, an, en, nsm, neutral };

// Layout of one flag byte: bits 0 to 2 hold the bidi group, and bits 3 to 7 mark a combining mark,
// virama, joins before, joins after and transparent.
BidiGroup bidi_of(char32_t c) { return static_cast<BidiGroup>(properties_of(c) & 0x7); }
bool is_mark(char32_t c) { return (properties_of(c) & (1 << 3)) != 0; }
bool is_virama(char32_t c) { return (properties_of(c) & (1 << 4)) != 0; }
bool joins_before(char32_t c) { return (properties_of(c) & (1 << 5)) != 0; }  // L or D
bool joins_after(char32_t c) { return (properties_of(c) & (1 << 6)) != 0; }   // R or D
bool is_transparent(char32_t c) { return (properties_of(c) & (1 << 7)) != 0; }

// -- Normalisation -----------------------------------------------------------------------

bool is_nfc(std::u32string_view text) {
  // A label counts as NFC only when normalizing it changes nothing. A failed normalization counts
  // as not NFC.
  const auto normalized = unicode::to_nfc(text);
  return normalized && *normalized == text;
}

// -- Validity criteria -------------------------------------------------------------------

/// RFC 5892, Appendix A.1 and A.2: a ZERO WIDTH NON-JOINER or JOINER must follow a virama,
/// or (the non-joiner only) sit between letters that join across it.
bool joiners_are_in_context(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != 0x200C && label[i] != 0x200D) continue;
    // A joiner directly after a virama is accepted for both joiner characters.
    if (i > 0 && is_virama(label[i - 1])) continue;
    if (label[i] == 0x200D) return false;
    // Transparent characters are skipped on both sides before the joining test. In [X, T, ZWNJ, Y]
    // with T transparent, `before` moves from 2 to 1 so X is tested, and `after` stays at 3 so Y
    // is tested.
    std::size_t before = i;
    while (before > 0 && is_transparent(label[before - 1])) --before;
    std::size_t after = i + 1;
    while (after < label.size() && is_transparent(label[after])) ++after;
    // A non-joiner with nothing but transparent characters before it or after it is refused.
    if (before == 0 || !joins_before(label[before - 1])) return false;
    if (after == label.size() || !joins_after(label[after])) return false;
  }
  return true;
}

/// RFC 5893, Section 2, the six conditions on a label of a Bidi domain name.
bool satisfies_bidi_rule(std::u32string_view label) {
  // Empty labels pass. split_labels makes one for a trailing dot, so "example." gives "example"
  // and "".
  if (label.empty()) return true;
  const BidiGroup first = bidi_of(label.front());
  if (first != BidiGroup::l && first != BidiGroup::r_or_al) return false;  // 1
  std::size_t end = label.size();
  while (end > 0 && bidi_of(label[end - 1]) == BidiGroup::nsm) --end;
  if (end == 0) return false;
  const BidiGroup last = bidi_of(label[end - 1]);
  bool has_en = false;
  bool has_an = false;
  // A single pass notes whether EN and AN occur and checks each character against the direction of
  // the first one.
  for (char32_t c : label) {
    const BidiGroup group = bidi_of(c);
    has_en = has_en || group == BidiGroup::en;
    has_an = has_an || group == BidiGroup::an;
    const bool allowed = first == BidiGroup::r_or_al
                             ? group != BidiGroup::l && group != BidiGroup::other  // 2
                             : group != BidiGroup::r_or_al && group != BidiGroup::an &&
                                   group != BidiGroup::other;  // 5
    if (!allowed) return false;
  }
  // A right-to-left label must end (ignoring trailing marks) in R/AL, EN or AN, and may not
  // contain both EN and AN.
  if (first == BidiGroup::r_or_al) {
    if (last != BidiGroup::r_or_al && last != BidiGroup::en && last != BidiGroup::an) return false;
    return !(has_en && has_an);  // 3, 4
  }
  return last == BidiGroup::l || last == BidiGroup::en;  // 6
}

// A single R/AL or AN character makes the whole name subject to the bidi rule in to_ascii.
bool is_bidi_label(std::u32string_view label) {
  return std::any_of(label.begin(), label.end(), [](char32_t c) {
    const BidiGroup group = bidi_of(c);
    return group == BidiGroup::r_or_al || group == BidiGroup::an;
  });
}

bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && label[0] == U'x' && label[1] == U'n' && label[2] == U'-' &&
         label[3] == U'-';
}

/// The validity criteria of UTS #46 section 4.1 for nontransitional processing with
/// CheckHyphens and UseSTD3ASCIIRules false; CheckBidi is applied over the whole name.
bool label_is_valid(std::u32string_view label) {
  if (!is_nfc(label)) return false;
  // to_ascii has already decoded every "xn--" label, so a label that still starts with that prefix
  // is refused.
  if (starts_with_ace_prefix(label)) return false;
  if (!label.empty() && is_mark(label.front())) return false;
  for (char32_t c : label) {
    if (c == U'.') return false;
    // Disallowed code points kept by the mapping step are refused here, so only valid and
    // deviation code points pass.
    const Status status = mapping_of(c).status;
    if (status != Status::valid && status != Status::deviation) return false;
  }
  return joiners_are_in_context(label);
}

// Empty labels are kept: "a..b" gives "a", "", "b", and an empty domain gives one empty label.
// When no dot is left, substr clamps `npos - start` to the end of the string.
std::vector<std::u32string> split_labels(const std::u32string& domain) {
  std::vector<std::u32string> labels;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = domain.find(U'.', start);
    labels.push_back(domain.substr(start, dot - start));
    if (dot == std::u32string::npos) return labels;
    start = dot + 1;
  }
}

bool is_ascii(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

// -- Punycode (RFC 3492) -------------------------------------------------------------------

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 0x80;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// points must be non-zero; both callers pass at least 1. The first adaptation divides delta by
// kDamp instead of by 2.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// With bias 72, k = 36 gives 1, k = 80 gives 8, and k = 108 gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

// Digits 0 to 25 become 'a' to 'z', and 26 to 35 become '0' to '9'. Encoding writes only lower
// case, while decode_digit accepts both cases.
char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<std::uint32_t> decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  return std::nullopt;
}

}  // namespace

std::string_view unicode_version() { return idna_data::kUnicodeVersion; }

// Basic code points are copied first, in order, followed by '-' if there were any. Each round then
// takes the smallest code point m that is at least n and encodes one delta for every occurrence of
// it. For "ü" alone: delta = 0xFC - 0x80 = 124. The digits are 1 + 123 % 35 = 19 ('t'), then q = 3
// gives 'd', then q = 0 gives 'a', so the output is "tda".
std::optional<std::string> punycode_encode(std::u32string_view label) {
  std::string out;
  for (char32_t c : label) {
    if (c < kInitialN) out.push_back(static_cast<char>(c));
  }
  const auto basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  while (handled < label.size()) {
    std::uint32_t m = kMax;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    // Checks that (m - n) * (handled + 1) fits in the room left in delta before adding it.
    if (m - n > (kMax - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      // delta wrapping to zero is the overflow signal.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out.push_back(encode_digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(encode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view text) {
  // The last '-' ends the basic code points. With no '-', the whole text is digits.
  const std::size_t delimiter = text.rfind('-');
  const std::size_t basic = delimiter == std::string_view::npos ? 0 : delimiter;
  std::u32string out;
  for (std::size_t i = 0; i < basic; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) return std::nullopt;
    out.push_back(byte);
  }
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  // Each pass decodes one variable-length integer into i. Each digit is weighted by w, and w grows
  // by (kBase - t) after every digit that is not the last.
  for (std::size_t in = basic > 0 ? basic + 1 : 0; in < text.size();) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= text.size()) return std::nullopt;
      const auto digit = decode_digit(text[in++]);
      // Refuses any digit whose weighted value would overflow i.
      if (!digit || *digit > (kMax - i) / w) return std::nullopt;
      i += *digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (*digit < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    // length is the output size after the insertion. i / length advances the code point n, and i %
    // length is where that code point is inserted.
    const auto length = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMax - n) return std::nullopt;
    n += i / length;
    i %= length;
    // Refuses surrogates, values beyond U+10FFFF, and basic code points, which belong in the
    // literal part.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || n < kInitialN) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    // The next delta counts on from just past the inserted character.
    ++i;
  }
  return out;
}

std::optional<std::string> to_ascii(std::u32string_view domain) {
  // 1. Map: ignored code points go, mapped ones are replaced; deviations stay
  // (nontransitional), disallowed ones stay for the validity check to refuse.
  std::u32string mapped;
  mapped.reserve(domain.size());
  for (char32_t c : domain) {
    const auto& entry = mapping_of(c);
    // Mapped code points are replaced by `length` code points taken from the shared mapping text
    // at `offset`.
    if (entry.status == Status::ignored) continue;
    if (entry.status == Status::mapped) {
      mapped.append(idna_data::kMappingText + entry.offset, entry.length);
    } else {
      mapped.push_back(c);
    }
  }
  // 2. Normalize to NFC.
  auto normalized = unicode::to_nfc(mapped);
  if (!normalized) return std::nullopt;
  // 3. Break into labels; 4. convert and validate each.
  std::vector<std::u32string> labels = split_labels(*normalized);
  for (auto& label : labels) {
    // A "xn--" label must be ASCII and must decode to non-empty, non-ASCII text, such as "xn--tda"
    // to "ü". That text is then validated like any other Unicode label.
    if (starts_with_ace_prefix(label)) {
      if (!is_ascii(label)) return std::nullopt;
      std::string ascii(label.begin() + 4, label.end());
      auto decoded = punycode_decode(ascii);
      if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
      label = std::move(*decoded);
    }
    if (!label_is_valid(label)) return std::nullopt;
  }
  // The bidi rule is checked on every label, left-to-right ones included, but only when some label
  // is bidi.
  if (std::any_of(labels.begin(), labels.end(), [](const auto& l) { return is_bidi_label(l); })) {
    for (const auto& label : labels) {
      if (!satisfies_bidi_rule(label)) return std::nullopt;
    }
  }
  // 5. Punycode every label that is not ASCII.
  std::string result;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) result.push_back('.');
    // ASCII labels are copied as they are, one byte per code point.
    if (is_ascii(labels[i])) {
      for (char32_t c : labels[i]) result.push_back(static_cast<char>(c));
      continue;
    }
    // Labels that are not ASCII become "xn--" followed by their Punycode, so "ü" gives "xn--tda".
    auto encoded = punycode_encode(labels[i]);
    if (!encoded) return std::nullopt;
    result += "xn--" + *encoded;
  }
  return result;
}

}  // namespace tavix::idna
