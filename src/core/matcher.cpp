/*
 * Matches a whole name against a wildcard pattern by recursion: each call takes one pattern
 * element and passes the rest on, and match_set calls back for what follows its bracket. The
 * result has three values so that a star that ran out of name can stop the stars before it;
 * match_name reduces it to 1 or 0. Note the argument order: match_name takes the name first,
 * match_pattern the pattern.
 */
#include "core/matcher.h"

#include <cctype>

namespace unqel {

namespace {

int fold(int c, bool ignore_case) {
    if (ignore_case && c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    return c;
}

bool same(int a, int b, bool ignore_case) { return fold(a, ignore_case) == fold(b, ignore_case); }

// One bracket set starting after '[' (p) against the name's first character.
int match_set(const char* p, const char* name, bool ignore_case) {
    if (*name == 0) return MATCH_NO;
    bool negated = false;
    if (*p == '!' || *p == '^') {
        negated = true;
        ++p;
    }
    const char* end = p;
    while (*end && *end != ']') {
        if (*end == '\\') {
            ++end;
            if (*end == 0) break;
        }
        ++end;
    }
    // The closing bracket is looked for first, passing over escaped ones; without it the set
    // matches nothing, even when negated.
    if (*end == 0) return MATCH_NO;

    int wanted = static_cast<unsigned char>(*name);
    bool matched = false;
    int previous = -1;
    // A hyphen that comes first in the set is an ordinary character, which also keeps s[-1] below
    // from reading before the set.
    bool escaped = *p == '-';
    for (const char* s = p; s < end && !matched; ++s) {
        if (!escaped && *s == '\\') {
            escaped = true;
            continue;
        }
        if (!escaped && *s == '-') {
            previous = static_cast<unsigned char>(s[-1]);
            continue;
        }
        int x = static_cast<unsigned char>(*s);
        if (s + 1 < end && s[1] == '-') {
            // x only opens a range; the hyphen's turn names it as the start.
            previous = -1;
            escaped = false;
            continue;
        }
        // For [a-c], previous is 'a' when s reaches 'c', so c runs through a, b and c. A lone
        // character tests only itself, and a reversed range such as [c-a] tests nothing.
        for (int c = previous >= 0 ? previous : x; c <= x; ++c)
            if (same(c, wanted, ignore_case)) {
                matched = true;
                break;
            }
        previous = -1;
        escaped = false;
    }
    if (matched) return negated ? MATCH_NO : match_pattern(end + 1, name + 1, ignore_case);
    return negated ? match_pattern(end + 1, name + 1, ignore_case) : MATCH_NO;
}

}  // namespace

int match_pattern(const char* pattern, const char* name, bool ignore_case) {
    int c = static_cast<unsigned char>(*pattern++);
    switch (c) {
    case 0:
        return *name == 0 ? MATCH_YES : MATCH_NO;
    case '?':
        if (*name == 0) return MATCH_NO;
        return match_pattern(pattern, name + 1, ignore_case);
    case '*':
        // A star at the end takes whatever is left, even nothing, so "a*" matches "a".
        if (*pattern == 0) return MATCH_YES;
        // Once a star has run through the whole name, no star to its left
        // need try further positions: MATCH_ABORT ends them all.
        for (; *name; ++name) {
            int result = match_pattern(pattern, name, ignore_case);
            if (result != MATCH_NO) return result;
        }
        return MATCH_ABORT;
    case '[':
        return match_set(pattern, name, ignore_case);
    case '\\':
        c = static_cast<unsigned char>(*pattern++);
        if (c == 0) return MATCH_NO;
        [[fallthrough]];
    default:
        // At the end of the name its zero byte equals no pattern character, so the recursion
        // cannot step past it.
        if (!same(c, static_cast<unsigned char>(*name), ignore_case)) return MATCH_NO;
        return match_pattern(pattern, name + 1, ignore_case);
    }
}

int match_name(const char* name, const char* pattern, bool ignore_case) {
    return match_pattern(pattern, name, ignore_case) == MATCH_YES ? 1 : 0;
}

int has_wildcards(const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p == '\\' && p[1]) {
            ++p;
            continue;
        }
        if (*p == '?' || *p == '*' || *p == '[') return 1;
    }
    return 0;
}

int compare_ci(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        // Compared as signed bytes, so values from 0x80 up sort below ASCII.
        signed char ca = static_cast<signed char>(std::tolower(static_cast<unsigned char>(a[i])));
        signed char cb = static_cast<signed char>(std::tolower(static_cast<unsigned char>(b[i])));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

}  // namespace unqel
