/*
 * Declares wildcard matching of names; match_pattern takes the pattern first, match_name the name
 * first.
 */
#pragma once

namespace unqel {

constexpr int MATCH_NO = 0;
constexpr int MATCH_YES = 1;
constexpr int MATCH_ABORT = 2;

int match_pattern(const char* pattern, const char* name, bool ignore_case);
int match_name(const char* name, const char* pattern, bool ignore_case);
int has_wildcards(const char* text);

}  // namespace unqel
