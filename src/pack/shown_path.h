#pragma once
// A file's path or name as qelpack's messages show it: through the caret
// rule the extractor shows names with, so that no name can move the cursor,
// retitle or clear the terminal.
#include <string>

#include "core/shown_name.h"

namespace qelpack {

inline std::string shown_path(const std::string& path) { return unqel::shown_name(path.c_str()).c_str(); }

}  // namespace qelpack
