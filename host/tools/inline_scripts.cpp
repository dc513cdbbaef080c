/*
 * Scans HTML from each '<'. It skips comments whole and recognises "<script" when a space, '>' or
 * '/' follows. read_opening_tag then finds where the start tag ends and whether it has a src
 * attribute. The body runs up to the next "</script" in any case. The returned views point into
 * the input. Any unterminated comment, tag, quoted value or script ends the scan, and the scripts
 * found so far are kept.
 */
#include "inline_scripts.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace tavix {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Expects at <= text.size(), and prefix written in lowercase, since only the text side is lowered.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

std::size_t find_nocase(std::string_view text, std::size_t from, std::string_view needle) {
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (starts_with_nocase(text, at, needle)) return at;
  }
  return std::string_view::npos;
}

struct OpeningTag {
  std::size_t end = 0;  // just past '>'
  bool has_src = false;
};

/// Reads the attributes of a start tag beginning at `at` (just after the tag name)
/// up to its '>', honouring quoted values so a '>' inside one does not end the tag.
std::optional<OpeningTag> read_opening_tag(std::string_view html, std::size_t at) {
  OpeningTag tag;
  while (at < html.size()) {
    while (at < html.size() && (is_space(html[at]) || html[at] == '/')) ++at;
    if (at >= html.size()) break;
    if (html[at] == '>') {
      tag.end = at + 1;
      return tag;
    }
    const std::size_t name_start = at;
    while (at < html.size() && !is_space(html[at]) && html[at] != '=' && html[at] != '>' &&
           html[at] != '/') {
      ++at;
    }
    std::string name(html.substr(name_start, at - name_start));
    std::transform(name.begin(), name.end(), name.begin(), lower);
    // Only the name is checked, so SRC or an empty src="" still marks the script as external.
    if (name == "src") tag.has_src = true;
    while (at < html.size() && is_space(html[at])) ++at;
    if (at < html.size() && html[at] == '=') {
      ++at;
      while (at < html.size() && is_space(html[at])) ++at;
      if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
        // The value ends at the next matching quote only; without one the tag has no end.
        const std::size_t close = html.find(html[at], at + 1);
        if (close == std::string_view::npos) return std::nullopt;
        at = close + 1;
      } else {
        while (at < html.size() && !is_space(html[at]) && html[at] != '>') ++at;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.compare(at, 4, "<!--") == 0) {
      const std::size_t close = html.find("-->", at + 4);
      if (close == std::string_view::npos) break;
      at = close + 3;
      continue;
    }
    // Needs a character after "<script", so a document ending in "<script" holds no tag.
    const bool is_script_tag =
        starts_with_nocase(html, at, "<script") && at + 7 < html.size() &&
        (is_space(html[at + 7]) || html[at + 7] == '>' || html[at + 7] == '/');
    if (!is_script_tag) {
      ++at;
      continue;
    }
    const auto tag = read_opening_tag(html, at + 7);
    if (!tag) break;
    // The body is raw text, so "<script>a</SCRIPT>" yields "a", and a "</script" inside a string
    // literal ends it early.
    const std::size_t close = find_nocase(html, tag->end, "</script");
    if (close == std::string_view::npos) break;
    if (!tag->has_src) scripts.push_back(html.substr(tag->end, close - tag->end));
    // This steps past "</script" only; the rest of the closing tag is scanned as ordinary text.
    at = close + 8;
  }
  return scripts;
}

}  // namespace tavix
