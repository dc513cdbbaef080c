// Runs a URL conformance data file against our parser and exits non-zero on any failing
// case. Two formats are understood: the URL test data format (objects with "input", "base"
// and the expected components, or "failure") and the ToASCII format (objects with "input"
// and "output", the input used as the host of https://{input}/x). Strings in either list
// are comments.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "url.h"
#include "utf8.h"

namespace {

using nlohmann::json;

// The application/x-www-form-urlencoded parser and serializer, enough to compare the
// "searchParams" member.
std::string form_decode(std::string_view bytes) {
  // Plus signs become spaces before percent-decoding, so an encoded "%2B" still decodes to a
  // literal '+'; the decoded bytes are then passed through to_valid.
  std::string replaced(bytes);
  for (char& c : replaced) {
    if (c == '+') c = ' ';
  }
  return tavix::utf8::to_valid(tavix::percent_decode(replaced));
}

// Only ASCII digits, letters and "*-._" pass through unchanged, a space becomes '+', and every
// other byte, including each byte of a multi-byte UTF-8 sequence, becomes an uppercase %XX escape.
std::string form_encode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool keep = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= 'A' && byte <= 'Z') || byte == '*' || byte == '-' || byte == '.' ||
                      byte == '_';
    if (keep) {
      out.push_back(ch);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      // Four bytes hold '%', two hex digits and the terminating NUL; for example, byte 0xE9 is
      // written as "%E9".
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      out += escaped;
    }
  }
  return out;
}

// Splits the query on '&', skips empty sequences, splits each at its first '=', then decodes and
// re-encodes name and value. For example, "a=b+c&&d" gives "a=b+c&d=": the empty sequence is
// dropped and "d" gets an empty value.
std::string search_params(const tavix::Url& url) {
  if (!url.query) return "";
  std::string output;
  std::string_view rest = *url.query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view sequence = rest.substr(0, amp);
    // Once no '&' is left, the rest becomes empty, so the current sequence is the last one.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (sequence.empty()) continue;
    const auto eq = sequence.find('=');
    const std::string name = form_decode(sequence.substr(0, eq));
    const std::string value =
        eq == std::string_view::npos ? std::string() : form_decode(sequence.substr(eq + 1));
    if (!output.empty()) output.push_back('&');
    output += form_encode(name) + "=" + form_encode(value);
  }
  return output;
}

// The URL API reads its input as scalar values, so a lone surrogate becomes U+FFFD; our
// JSON reader refuses lone surrogate escapes, so they are replaced before reading.
std::string replace_lone_surrogates(const std::string& text) {
  auto code_unit_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      if (!std::isxdigit(static_cast<unsigned char>(text[k]))) return -1;
    }
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A trailing backslash with nothing after it is copied as is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const int unit = code_unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = code_unit_at(i + 6);
      // A high surrogate directly followed by a low-surrogate escape is a valid pair, so all
      // twelve characters are copied; adding 11 plus the loop's increment moves past both escapes.
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 2);  // any other escape, kept whole so "\\\\u" stays literal
      ++i;
    }
  }
  return out;
}

// Gathers the result of one case: it starts as passed, and each mismatch clears the flag and adds
// a line to detail.
struct Outcome {
  bool passed = true;
  std::string detail;

  void expect(const std::string& what, const std::string& actual, const json& expected) {
    // Expected members that are absent come in as null and are not checked, so a case is compared
    // only on the components it lists.
    if (!expected.is_string()) return;
    if (actual != expected.get<std::string>()) {
      passed = false;
      detail += "  " + what + ": got " + json(actual).dump() + ", want " + expected.dump() + "\n";
    }
  }
};

Outcome run_url_case(const json& test) {
  Outcome outcome;
  std::optional<tavix::Url> base;
  if (test.contains("base") && test["base"].is_string()) {
    base = tavix::parse_url(test["base"].get<std::string>());
    // If the base itself does not parse, the case fails before the input is tried.
    if (!base) {
      outcome.passed = false;
      outcome.detail = "  base did not parse\n";
      return outcome;
    }
  }
  auto url = tavix::parse_url(test["input"].get<std::string>(), base ? &*base : nullptr);
  // A failure case passes only if the parse returns nothing; no components are compared.
  if (test.value("failure", false)) {
    if (url) {
      outcome.passed = false;
      outcome.detail = "  parsed as " + json(url->href()).dump() + ", want failure\n";
    }
    return outcome;
  }
  if (!url) {
    outcome.passed = false;
    outcome.detail = "  failed to parse, want " + test.value("href", std::string()) + "\n";
    return outcome;
  }
  outcome.expect("href", url->href(), test.value("href", json()));
  outcome.expect("origin", url->origin(), test.value("origin", json()));
  outcome.expect("protocol", url->protocol(), test.value("protocol", json()));
  outcome.expect("username", url->username, test.value("username", json()));
  outcome.expect("password", url->password, test.value("password", json()));
  outcome.expect("host", url->host_text(), test.value("host", json()));
  outcome.expect("hostname", url->hostname(), test.value("hostname", json()));
  outcome.expect("port", url->port_text(), test.value("port", json()));
  outcome.expect("pathname", url->pathname(), test.value("pathname", json()));
  outcome.expect("search", url->search(), test.value("search", json()));
  outcome.expect("searchParams", search_params(*url), test.value("searchParams", json()));
  outcome.expect("hash", url->hash(), test.value("hash", json()));
  return outcome;
}

Outcome run_to_ascii_case(const json& test) {
  Outcome outcome;
  const std::string input = test["input"].get<std::string>();
  auto url = tavix::parse_url("https://" + input + "/x");
  const json& output = test["output"];
  // A null output means the host must be rejected, so any successful parse is a failure.
  if (output.is_null()) {
    if (url) {
      outcome.passed = false;
      outcome.detail = "  parsed with host " + json(url->host_text()).dump() + ", want failure\n";
    }
    return outcome;
  }
  if (!url) {
    outcome.passed = false;
    outcome.detail = "  failed to parse, want host " + output.dump() + "\n";
    return outcome;
  }
  // The expected host string must show up unchanged as host, as hostname and inside href, and the
  // path must stay "/x".
  const std::string want = output.get<std::string>();
  outcome.expect("host", url->host_text(), want);
  outcome.expect("hostname", url->hostname(), want);
  outcome.expect("pathname", url->pathname(), "/x");
  outcome.expect("href", url->href(), "https://" + want + "/x");
  return outcome;
}

}  // namespace

// Exits with 2 for usage, file or JSON errors, 1 if any case failed or was malformed, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: url_conformance <urltestdata.json | toascii.json>\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 2;
  }
  std::stringstream text;
  text << file.rdbuf();
  json cases;
  try {
    // Lone surrogate escapes are rewritten before parsing because the JSON reader would otherwise
    // reject the whole file.
    cases = json::parse(replace_lone_surrogates(text.str()));
  } catch (const json::exception& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 2;
  }
  if (!cases.is_array()) {
    std::cerr << argv[1] << ": expected a list of cases\n";
    return 2;
  }

  int passed = 0;
  int failed = 0;
  for (const json& test : cases) {
    if (test.is_string()) continue;  // a comment
    // Cases that are not objects, or lack a string "input", are reported to stderr and counted as
    // failures rather than being skipped.
    if (!test.is_object() || !test.contains("input") || !test["input"].is_string()) {
      std::cerr << "malformed case: " << test.dump() << "\n";
      ++failed;
      continue;
    }
    // The presence of an "output" member marks a ToASCII case; every other object is run as a URL
    // test.
    const Outcome outcome = test.contains("output") ? run_to_ascii_case(test) : run_url_case(test);
    if (outcome.passed) {
      ++passed;
    } else {
      ++failed;
      std::cout << "FAIL " << json(test["input"]).dump();
      if (test.contains("base") && test["base"].is_string()) {
        std::cout << " against " << test["base"].dump();
      }
      std::cout << "\n" << outcome.detail;
    }
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
