// Finds the inline scripts of an HTML document, whose hashes the content policy lists.
#pragma once

#include <string_view>
#include <vector>

namespace tavix {

/// The text between the opening and closing tag of every `<script>` element
/// without a `src` attribute, in document order. Comments are skipped.
std::vector<std::string_view> inline_scripts(std::string_view html);

}  // namespace tavix
