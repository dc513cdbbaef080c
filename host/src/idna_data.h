// The IDNA tables, generated at build time from npm's `tr46` (see tools/idna_tables.mjs).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavix::idna_data {

enum class Status : std::uint8_t { valid, mapped, disallowed, deviation, ignored };

/// Code points `first`..`last` share a status; a mapped range (always one code point)
/// maps to `length` code points of kMappingText from `offset`.
struct MappingRange {
  char32_t first;
  char32_t last;
  Status status;
  std::uint32_t offset;
  std::uint8_t length;
};

/// Properties of code points `first`..`last`: the low three bits are a Bidi_Class group
/// (see BidiGroup in idna.cpp), then one bit each for General_Category Mark,
/// Canonical_Combining_Class Virama, Joining_Type L or D, Joining_Type R or D, and
/// Joining_Type T.
struct PropertyRange {
  char32_t first;
  char32_t last;
  std::uint8_t flags;
};

extern const char kUnicodeVersion[];
extern const MappingRange kMappingRanges[];
extern const std::size_t kMappingRangeCount;
extern const char32_t kMappingText[];
extern const PropertyRange kPropertyRanges[];
extern const std::size_t kPropertyRangeCount;

}  // namespace tavix::idna_data
