#include "cli/options.h"

#include <cstdlib>
#include <initializer_list>

#include "unqel/run_options.hpp"
#include "core/status.h"

namespace unqel {

namespace {

// What the version screen comes down to at quiet level 4 and above.
constexpr int BARE_VERSION_NUMBER = 512;

// Stops at 0: level 1 lowered by 2 gives -1, which is stored as 0.
void lower_by(int16_t& level, int16_t negation) {
    int lowered = level - negation;
    level = static_cast<int16_t>(lowered < 0 ? 0 : lowered);
}

void raise_by_one(int16_t& level) { level = static_cast<int16_t>(level + 1); }

}  // namespace

// Without an error the text goes to standard output with STATUS_OK; after one it goes to the error
// stream with STATUS_BAD_OPTIONS.
int show_usage(bool error) {
    std::FILE* stream = error ? stderr : stdout;
    std::fprintf(stream, "qel [-options] [qelfile]\n\n");
    std::fprintf(stream, "  -v  list files all files store in qel file\n  -t  test integrity of qel file\n");
    std::fprintf(stream, "  -n  extract only new files\n  -o  overwrite files if they already exist\n  -q  quiet mode\n\n");
    return error ? STATUS_BAD_OPTIONS : STATUS_OK;
}

void show_version(const run_options& o) {
    if (o.quiet_level >= 4) {
        std::printf("%d\n", BARE_VERSION_NUMBER);
        return;
    }
    std::printf("qel [-options] [qelfile]\n\n");
    std::printf("Compiled with %s%s for %s%s%s%s.\n\n", "gcc ", __VERSION__, "MS-DOS", " (16-bit, large)", " on ",
                "Jan 01 1980");
    // The identification macros of the compiler that built this program.
    std::printf("\t__GNUC__ = 0x%04x = %d\n", __GNUC__, __GNUC__);
#ifdef __clang__
    std::printf("\t__clang__ = 0x%04x = %d\n", __clang_major__, __clang_major__);
#else
    std::printf("\t__clang__ not defined\n");
#endif
#ifdef _MSC_VER
    std::printf("\t_MSC_VER = 0x%04x = %d\n", _MSC_VER, _MSC_VER);
#else
    std::printf("\t_MSC_VER not defined\n");
#endif
#ifdef __INTEL_COMPILER
    std::printf("\t__INTEL_COMPILER = 0x%04x = %d\n\n", __INTEL_COMPILER, __INTEL_COMPILER);
#else
    std::printf("\t__INTEL_COMPILER not defined\n\n");
#endif
    std::printf("Opsel special compilation options:\n");
    std::printf("\t%s\n", "[none]");
    std::printf("\nOpsel and Vistrel environment options:\n");
    for (const char* variable : {"OPSEL", "OPSELOPT", "VISTREL", "VISTRELOPT"}) {
        const char* value = std::getenv(variable);
        // An empty variable shows as unset, in line with apply_environment_options, which passes
        // over empty values.
        std::printf("%16s:  %s\n", variable, value && *value ? value : "[none]");
    }
}

namespace {

// The letters that choose the run's mode, as the command line leaves them;
// the mode is settled from them once the options are read.
struct mode_letters {
    bool pipe = false;          // -c
    bool test = false;          // -t
    int16_t verbose_level = 0;  // -v (-vv without an archive: the version screen)
};

run_mode settled_mode(const mode_letters& m) {
    if (m.test) return run_mode::test;
    if (m.pipe) return run_mode::pipe;
    if (m.verbose_level != 0) return run_mode::list;
    return run_mode::extract;
}

// One option letter under `negation` leading '-'s. Returns false for a
// character that is no option letter. The count goes back to 0 after every
// letter but 'e' (and after nothing that is not a letter).
bool take_option_letter(run_options& o, mode_letters& m, char letter, int16_t& negation) {
    switch (letter) {
    case '-':
        negation = static_cast<int16_t>(negation + 1);
        return true;
    case 'b':
        break;
    case 'c':
        m.pipe = negation == 0;
        break;
    case 'e':
        return true;   // accepted; the negation count stays
    case 'n':
        o.never_overwrite = negation == 0;
        break;
    case 'o':
        if (negation) {
            lower_by(o.overwrite_level, negation);
            lower_by(o.assume_yes_level, negation);
        } else {
            raise_by_one(o.overwrite_level);
            raise_by_one(o.assume_yes_level);
        }
        break;
    case 'q':
        if (negation) lower_by(o.quiet_level, negation);
        else raise_by_one(o.quiet_level);
        break;
    case 't':
        m.test = negation == 0;
        break;
    case 'U':
        o.lowercase_names = negation != 0;
        break;
    case 'v':
        if (negation) lower_by(m.verbose_level, negation);
        else raise_by_one(m.verbose_level);
        break;
    case 'z':
        if (negation) o.comment_level = static_cast<int16_t>(o.comment_level - negation);
        else raise_by_one(o.comment_level);
        break;
    default:
        return false;   // the negation count stays
    }
    negation = 0;
    return true;
}

// Options that exclude each other: -c with -t is an error, -o gives way
// to -n.
bool check_option_combinations(run_options& o, const mode_letters& m) {
    bool error = false;
    if (m.pipe && m.test) {
        std::fprintf(stderr, "error:  -fn or any combination of -c, -l, -p, -t, -u and -v options invalid\n");
        error = true;
    }
    if (o.overwrite_level != 0 && o.never_overwrite) {
        std::fprintf(stderr, "caution:  both -n and -o specified; ignoring -o\n");
        o.overwrite_level = 0;
    }
    return !error;
}

}  // namespace

int parse_options(run_options& o, int& argc, char**& argv) {
    int16_t negation = 0;
    mode_letters letters;
    bool error = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i)
        for (const char* p = argv[i] + 1; *p; ++p)
            if (!take_option_letter(o, letters, *p, negation)) error = true;

    if (!check_option_combinations(o, letters)) error = true;
    bool have_spec = i < argc;
    if (!have_spec || error) {
        if (letters.verbose_level >= 2 && !have_spec) {
            show_version(o);
            argc = -1;
            return STATUS_OK;
        }
        int status = show_usage(error);
        argc = -1;
        return status;
    }
    o.mode = settled_mode(letters);
    argv += i;
    argc = argc - i - 1;
    return STATUS_OK;
}

}  // namespace unqel
