// The product's identity, set once at configure time: the banner, the dump
// footer and --version print it, the manual page and the package name it.
#pragma once

namespace quorlex {

extern const char progname[];  // "Quorlex"
extern const char version[];   // the project's version, as "1.0.0"
extern const char makerurl[];  // the maker's web address

}  // namespace quorlex
