#include "core/dos_name_rules.h"

#include <cstring>

namespace unqel {

namespace {

constexpr char QUOTE_NEXT = 0x16;   // Ctrl-V: store the next character as it is

// The component being mapped, with the positions the dot and version rules
// come back to.
struct component_state {
    std::string text;
    int last_dot = -1;          // placeholder of the component's last dot
    int last_semicolon = -1;    // where a version suffix would begin
    bool leading_dot = false;   // the component began with a dot (stored "__")
};

// Puts the last dot back.
void restore_last_dot(component_state& c) {
    if (c.last_dot >= 0 && static_cast<size_t>(c.last_dot) < c.text.size()) c.text[c.last_dot] = '.';
    c.last_dot = -1;
}

// "." and ".." name the directory itself and its parent: such a component is
// dropped as "./" and "../" are.
bool names_a_relative(const std::string& text) {
    return text == "." || text == "..";
}

bool is_drive(std::string_view name) {
    return name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
           name[1] == ':';
}

}  // namespace

dos_path map_dos_path(std::string_view name, bool user_named) {
    dos_path path;
    std::string typed;
    if (user_named) {
        typed.assign(name);
        for (char& ch : typed)
            if (ch == '\\') ch = '/';
        name = typed;
    }
    path.directory_entry = !name.empty() && name.back() == '/';
    if (user_named) {
        if (!name.empty() && name[0] == '/') {
            path.root = "/";
        } else if (is_drive(name)) {
            path.root = name.substr(0, name.size() > 2 && name[2] == '/' ? 3 : 2);
        }
        name.remove_prefix(path.root.size());
    }

    component_state c;
    bool quote_next = false;
    auto at = [&](size_t i) { return i < name.size() ? name[i] : '\0'; };
    for (size_t i = 0; i < name.size() && name[i] != 0; ++i) {
        const unsigned char ch = static_cast<unsigned char>(name[i]);
        if (quote_next) {
            quote_next = false;
            c.text.push_back(ch == '/' ? '_' : static_cast<char>(ch));
            continue;
        }
        switch (ch) {
        case QUOTE_NEXT:
            quote_next = true;
            break;
        case ':':
        case '[':
        case ']':
            c.text.push_back('_');
            break;
        case ';':
            c.last_semicolon = static_cast<int>(c.text.size());
            break;
        case '/':
            restore_last_dot(c);
            if (!names_a_relative(c.text)) path.directories.push_back(std::move(c.text));
            c = component_state{};
            break;
        case '.':
            if (c.text.empty()) {
                if (at(i + 1) == '/') {
                    ++i;   // "./": nothing
                    break;
                }
                if (at(i + 1) == '.' && at(i + 2) == '/') {
                    i += 2;   // "../": nothing
                    break;
                }
                c.text.push_back('_');
                c.leading_dot = true;
                c.last_dot = static_cast<int>(c.text.size());
                c.text.push_back('_');
                break;
            }
            if (c.leading_dot) {
                // The placeholder of the leading dot goes: the leading dot
                // stays '_' and this one may be the last.
                c.leading_dot = false;
                c.text.erase(1, 1);
            }
            c.last_dot = static_cast<int>(c.text.size());
            c.text.push_back('_');
            break;
        default:
            if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0x80 && ch <= 0xFE)) c.text.push_back(static_cast<char>(ch));
            break;
        }
    }

    // A version suffix (';' and digits only) is cut off.
    if (c.last_semicolon >= 0 && static_cast<size_t>(c.last_semicolon) <= c.text.size()) {
        bool digits = true;
        for (size_t i = static_cast<size_t>(c.last_semicolon); i < c.text.size(); ++i)
            if (c.text[i] < '0' || c.text[i] > '9') digits = false;
        if (digits) c.text.resize(static_cast<size_t>(c.last_semicolon));
    }
    restore_last_dot(c);
    if (!path.directory_entry && !names_a_relative(c.text)) path.file_name = std::move(c.text);
    return path;
}

std::string dos_path_text(const dos_path& path) {
    std::string text = path.root;
    for (const std::string& directory : path.directories) {
        text += directory;
        text += '/';
    }
    text += path.file_name;
    return text;
}

int fold_letter(int c) {
    return c >= 'a' && c <= 'z' ? c - 0x61 : c;
}

bool has_gif_suffix(std::string_view output_name) {
    const int name_last = static_cast<int>(output_name.size()) - 1;
    int position = name_last;   // in the name; below 0 once the name is used up
    bool matching = true;
    for (int i = static_cast<int>(std::strlen(GIF_MEMBER_SUFFIXES)) - 1; i >= 0; --i) {
        char entry_char = GIF_MEMBER_SUFFIXES[i];
        if (entry_char == ':' || entry_char == ';') {
            if (matching) return true;   // the entry right of the separator matched
            matching = true;
            position = name_last;
            continue;
        }
        matching = matching && position >= 0 &&
                   fold_letter(static_cast<unsigned char>(entry_char)) ==
                       fold_letter(static_cast<unsigned char>(output_name[position]));
        --position;
    }
    return matching;
}

bool is_gif_member_name(std::string_view stored_name) {
    const dos_path path = map_dos_path(stored_name, false);
    return !path.file_name.empty() && has_gif_suffix(path.file_name);
}

}  // namespace unqel
