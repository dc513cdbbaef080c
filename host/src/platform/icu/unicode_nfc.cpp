/*
 * Normalises UTF-32 text to NFC through ICU. The text is converted to UTF-16, run through ICU's
 * NFC normaliser into a buffer that is regrown once if too small, and converted back. Any
 * conversion or ICU failure yields nullopt.
 */
#include "unicode_nfc.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace tavix::unicode {
namespace {

std::optional<std::u16string> to_utf16(std::u32string_view text) {
  // Each code point needs at most two UTF-16 units; the extra unit leaves room for the terminator
  // ICU writes when space allows.
  std::u16string out(text.size() * 2 + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF32(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length,
                 reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()),
                 &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::optional<std::u32string> to_utf32(std::u16string_view text) {
  // Each UTF-16 unit yields at most one code point, so this size always suffices.
  std::u32string out(text.size() + 1, U'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), &length,
               reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
               &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

const UNormalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* instance = unorm2_getNFCInstance(&status);
  return U_SUCCESS(status) ? instance : nullptr;
}

}  // namespace

std::optional<std::u32string> to_nfc(std::u32string_view text) {
  const auto utf16 = to_utf16(text);
  if (!utf16 || nfc() == nullptr) return std::nullopt;
  // A first guess of three units per input unit plus slack: 10 units give 46.
  std::u16string out(utf16->size() * 3 + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = unorm2_normalize(
        nfc(), reinterpret_cast<const UChar*>(utf16->data()), static_cast<int32_t>(utf16->size()),
        reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
    // On overflow ICU returns the needed length; the buffer is resized to exactly that, so the
    // second attempt fits.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return to_utf32(out);
  }
  return std::nullopt;
}

}  // namespace tavix::unicode
