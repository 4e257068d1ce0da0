#pragma once
// Wildcard matching of member names: '*', '?' and [...] sets, with or
// without regard to case.

namespace unqel {

constexpr int MATCH_NO = 0;
constexpr int MATCH_YES = 1;
constexpr int MATCH_ABORT = 2;

int match_pattern(const char* pattern, const char* name, bool ignore_case);
int match_name(const char* name, const char* pattern, bool ignore_case);
int has_wildcards(const char* text);

// Compares at most n characters without regard to case (ASCII letters):
// negative, 0 or positive as strcmp.
int compare_ci(const char* a, const char* b, int n);

}  // namespace unqel
