/*
 * Maps stored names to the paths an extraction writes, and finds names that land on one path. Both
 * functions map names in the same way, so the collision check agrees with the output name given
 * for a single member.
 */
#include "pack/output_names.h"

#include <map>

#include "core/dos_name_rules.h"

namespace qelpack {

std::string output_name_for(const std::string& stored_name) {
    return unqel::dos_path_text(unqel::map_dos_path(stored_name, false));
}

std::vector<name_collision> find_name_collisions(const std::vector<std::string>& stored_names) {
    std::vector<name_collision> found;
    std::map<std::string, std::string> files;         // output -> the stored name that took it
    std::map<std::string, std::string> directories;   // output without its '/' -> the stored name that made it
    for (const std::string& stored : stored_names) {
        const unqel::dos_path path = unqel::map_dos_path(stored, false);
        std::string directory;
        for (const std::string& part : path.directories) {
            directory += directory.empty() ? part : "/" + part;
            if (!directories.emplace(directory, stored).second) continue;   // told when it was made
            // A directory is checked against the files only when it is first made: after "a", the
            // name "a/b" gives one collision at "a", and "a/c" gives none.
            if (auto file = files.find(directory); file != files.end())
                found.push_back({file->second, stored, directory});
        }
        if (path.directory_entry || path.file_name.empty()) continue;
        const std::string output = directory.empty() ? path.file_name : directory + "/" + path.file_name;
        if (auto file = files.find(output); file != files.end()) {
            // The first name keeps the place, so three names for one output give two collisions,
            // both against the first.
            found.push_back({file->second, stored, output});
        } else if (auto dir = directories.find(output); dir != directories.end()) {
            found.push_back({dir->second, stored, output});
        } else {
            files.emplace(output, stored);
        }
    }
    return found;
}

}  // namespace qelpack
