/*
 * Turns qelpack's arguments into a pack_command in two phases. The first only interprets words:
 * long and short options both end in one routine that writes the settings, while operands and list
 * options are queued in input_words in the order given. The second, run once the command is known
 * to be good, reads the queued lists and replaces each by its names at the same position. Parse
 * failures travel as text in the command's error field, and the first one stops the parse, so a
 * caller must test that field before it uses the settings.
 */
#include "cli/qelpack_options.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "pack/member_compress.h"
#include "pack/member_pool.h"
#include "pack/shown_path.h"

namespace qelpack {

namespace {

// The error text for an oversized comment spells this limit out as 65535, so the two have to
// change together.
constexpr size_t COMMENT_LIMIT = 0xFFFF;
// --null has no short form: a letter no short option uses stands for it.
constexpr char NULL_LETTER = '\0';

// Long options and the short letter each stands for.
struct long_option {
    const char* name;
    char letter;
    bool takes_value;
};
// The takes_value column serves the long forms only; short letters are looked up in the function
// below. An option that takes a value has to be marked in both places, or one of its forms will
// treat the value as something else.
constexpr long_option LONG_OPTIONS[] = {
    {"force", 'f', false},         {"quiet", 'q', false},   {"maximum", 'M', false},
    {"exclude", 'x', true},        {"comment", 'z', true},  {"time", 't', true},
    {"keep-bad-gifs", 'k', false}, {"help", 'h', false},    {"version", 'V', false},
    {"jobs", 'j', true},           {"files-from", 'T', true}, {"null", NULL_LETTER, false},
};

bool takes_value(char letter) {
    return letter == 'x' || letter == 'z' || letter == 't' || letter == 'j' || letter == 'T';
}

// A number of threads, 1 to POOL_MOST_THREADS in decimal; 0 when it is none.
unsigned parse_threads(const std::string& text) {
    // Three digits at most keep n at 999 or below, so the sum cannot overflow. Leading zeros count
    // towards the length: "008" gives 8, "0008" is refused. Since 0 also means failure, a plain
    // "0" is refused as well.
    if (text.empty() || text.size() > 3) return 0;
    unsigned n = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return 0;
        n = n * 10 + static_cast<unsigned>(ch - '0');
    }
    return n <= POOL_MOST_THREADS ? n : 0;
}

// Options act in command-line order: for the level, comment, time and thread count the last one
// given wins, while -x and -T accumulate. -M and the digits write the same field, so "-M -3" ends
// at level 3.
void apply(pack_command& c, char letter, const std::string& value) {
    pack_settings& s = c.settings;
    switch (letter) {
    case 'f': s.force = true; break;
    case 'q': c.quiet = true; break;
    case 'M': s.level = LEVEL_MAXIMUM; break;
    case 'k': s.store_bad_gifs = true; break;
    case 'h': c.show_help = true; break;
    case 'V': c.show_version = true; break;
    case 'x': s.excludes.push_back(value); break;
    case 'T': c.input_words.push_back({value, true}); break;
    // Arguments made from C strings cannot contain a NUL, so only --null leads here and no group
    // of short letters can.
    case NULL_LETTER: c.null_separated = true; break;
    case 'z':
        if (value.size() > COMMENT_LIMIT)
            c.error = "the comment is " + std::to_string(value.size()) + " bytes long; an archive holds at most 65535";
        s.comment = value;
        break;
    case 'j':
        s.threads = parse_threads(value);
        if (s.threads == 0)
            c.error = "'" + shown_path(value) + "' is no number of threads (1 to " + std::to_string(POOL_MOST_THREADS) + ")";
        break;
    case 't':
        s.times.fixed = parse_time_option(value);
        if (!s.times.fixed) c.error = "'" + shown_path(value) + "' is no time (@SECONDS, YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS])";
        break;
    default:
        // Each digit is an option of its own, not part of a number: "-12" sets level 1 and then
        // level 2, and 2 stands.
        if (letter >= '0' && letter <= '9') {
            s.level = letter - '0';
        } else {
            c.error = "unknown option -" + shown_path(std::string(1, letter));
        }
        break;
    }
}

}  // namespace

pack_command parse_pack_command(const std::vector<std::string>& args,
                                const std::optional<std::string>& source_date_epoch) {
    pack_command c;
    std::vector<std::string> operands;
    bool options_done = false;
    for (size_t i = 0; i < args.size() && c.error.empty(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is an operand, which lets it name standard output as the archive. An empty
        // argument is an operand too, and after "--" so is everything else.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            // Operands are recorded twice: the plain list serves to count them and find the
            // archive, this one keeps their position relative to the -T lists.
            c.input_words.push_back({arg, false});
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg[1] == '-') {
            std::string name = arg.substr(2);
            std::string value;
            // Only the first '=' separates: "--exclude=a=b" gives the value "a=b". "--exclude="
            // counts as having a value, an empty one, and does not take the next argument.
            size_t equals = name.find('=');
            bool has_value = equals != std::string::npos;
            if (has_value) {
                value = name.substr(equals + 1);
                name.resize(equals);
            }
            const long_option* found = nullptr;
            for (const long_option& o : LONG_OPTIONS)
                if (name == o.name) found = &o;
            if (found == nullptr) {
                c.error = "unknown option --" + shown_path(name);
            } else if (found->takes_value && !has_value) {
                if (i + 1 >= args.size()) c.error = "--" + shown_path(name) + " needs a value";
                else value = args[++i];
            } else if (!found->takes_value && has_value) {
                c.error = "--" + shown_path(name) + " takes no value";
            }
            // `found` is null only when an error was set above, so this test also guards the
            // dereference.
            if (c.error.empty()) apply(c, found->letter, value);
            continue;
        }
        // Letters are applied one by one until one takes a value, which then claims the rest of
        // the argument: "-fx*.o" is -f followed by -x with "*.o". With nothing left, the next
        // argument is the value, even if it begins with '-'.
        for (size_t k = 1; k < arg.size() && c.error.empty(); ++k) {
            char letter = arg[k];
            if (!takes_value(letter)) {
                apply(c, letter, "");
                continue;
            }
            std::string value;
            if (k + 1 < arg.size()) {
                value = arg.substr(k + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                c.error = std::string("-") + letter + " needs a value";
                break;
            }
            apply(c, letter, value);
            break;
        }
    }
    // Help and version return before the operand checks, so "qelpack -h" needs no archive.
    if (!c.error.empty() || c.show_help || c.show_version) return c;

    // An empty variable counts as unset.
    if (source_date_epoch && !source_date_epoch->empty()) {
        c.settings.times.clamp = parse_epoch_seconds(*source_date_epoch);
        if (!c.settings.times.clamp) {
            c.error = "SOURCE_DATE_EPOCH='" + shown_path(*source_date_epoch) + "' is no whole number of seconds";
            return c;
        }
    }
    if (operands.empty()) {
        // A single operand is the archive alone, which is enough only when some -T list can supply
        // the inputs. Whether that list holds any names is not known yet.
        c.error = "no archive named";
    } else if (operands.size() == 1 &&
               std::none_of(c.input_words.begin(), c.input_words.end(), [](const input_word& w) { return w.list; })) {
        c.error = "nothing to pack: name files or directories after the archive";
    } else {
        c.settings.archive = operands[0];
        c.settings.to_standard_output = operands[0] == "-";
    }
    return c;
}

std::vector<std::string> split_name_list(const std::string& bytes, bool null_separated) {
    std::vector<std::string> names;
    const char end = null_separated ? '\0' : '\n';
    size_t start = 0;
    while (start < bytes.size()) {
        size_t stop = bytes.find(end, start);
        if (stop == std::string::npos) stop = bytes.size();
        std::string name = bytes.substr(start, stop - start);
        // With NUL separators a carriage return is an ordinary part of the name and stays. In line
        // mode "a\r\n\nb" gives "a" and "b".
        if (!null_separated && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names.push_back(std::move(name));
        start = stop + 1;
    }
    return names;
}

namespace {

// All of a file's bytes; 0 or an errno.
int read_all(int fd, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return 0;
        if (got < 0) {
            // A read interrupted by a signal is repeated; any other failure returns its errno at
            // once, before the caller's close could change it.
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

// Splitting waits until the whole command line is parsed, so --null applies to every list,
// including those named before it.
bool expand_name_lists(pack_command& command, int standard_input, std::string& error) {
    std::vector<std::string>& inputs = command.settings.inputs;
    inputs.clear();
    // The operands after the archive's are the input words that are not lists.
    bool archive_seen = false;
    for (const input_word& word : command.input_words) {
        if (!word.list) {
            // The first word that is not a list is the archive, wherever it stands: "-T list
            // out.qel a" yields the names in the list, then "a".
            if (!archive_seen) {
                archive_seen = true;
                continue;
            }
            inputs.push_back(word.text);
            continue;
        }
        std::string bytes;
        int failure = 0;
        if (word.text == "-") {
            failure = read_all(standard_input, bytes);
        } else {
            int fd = ::open(word.text.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                failure = errno;
            } else {
                failure = read_all(fd, bytes);
                ::close(fd);
            }
        }
        if (failure != 0) {
            error = shown_path(word.text == "-" ? std::string("standard input") : word.text) +
                    ": cannot read the list of names: " + std::strerror(failure);
            return false;
        }
        // Names from a list go straight to the inputs, so one that begins with '-' is not taken
        // for an option.
        for (std::string& name : split_name_list(bytes, command.null_separated)) inputs.push_back(std::move(name));
    }
    return true;
}

// The ranges here are written by hand, while the -j error message takes its upper bound from
// POOL_MOST_THREADS; a change to that constant has to be repeated in this text.
const char* pack_usage_text() {
    return "usage: qelpack [options] ARCHIVE FILE|DIRECTORY ...\n"
           "       qelpack [options] ARCHIVE -T LIST [FILE|DIRECTORY ...]\n"
           "Makes a new QEL archive of the files and directories (walked in sorted order).\n"
           "ARCHIVE '-' writes the archive to standard output (not a terminal).\n"
           "Files named *.gif or *.GIF are kept as stored-GIF streams, which unqel reassembles.\n"
           "\n"
           "  -1 ... -9           compression level, fastest to smallest (default -6)\n"
           "  -M, --maximum       the smallest archive, slowest\n"
           "  -0                  store every member without compression\n"
           "  -f, --force         replace an existing ARCHIVE\n"
           "  -x, --exclude=PAT   leave out what matches PAT (*, ?, [...]; any case): its last\n"
           "                      part, or with a '/' its whole name; a directory with all in it;\n"
           "                      repeatable\n"
           "  -T, --files-from=LIST  the names in the file LIST too, one a line ('-': standard\n"
           "                      input), in its place among the names; repeatable\n"
           "      --null          the lists' names end in NUL bytes (find -print0)\n"
           "  -z, --comment=TEXT  the archive comment\n"
           "  -j, --jobs=N        N threads (1 to 64; default: the processors it may use, at\n"
           "                      most 8, and all of them for the pieces of a large file)\n"
           "  -t, --time=WHEN     date every entry WHEN: @SECONDS, YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]\n"
           "  -k, --keep-bad-gifs store a GIF that cannot be converted unchanged, as NAME.Gif\n"
           "  -q, --quiet         no progress lines\n"
           "  -h, --help          this text\n"
           "  -V, --version       the version\n"
           "\n"
           "SOURCE_DATE_EPOCH, when set, dates every later entry at that time.\n"
           "Exit status: 0 ok, 1 warnings (files left out), 2 unreadable input, 3 write failure,\n"
           "4 disk full, 5 over the format's limits, 6 out of memory, 10 bad options.\n";
}

}  // namespace qelpack
