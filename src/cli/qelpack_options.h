#pragma once
// qelpack's command line: options anywhere before "--", short ones grouped
// (-9fq), values attached or in the next argument.
#include <optional>
#include <string>
#include <vector>

#include "core/version.h"
#include "pack/pack_run.h"

namespace qelpack {

constexpr const char* QELPACK_VERSION = unqel::VERSION_TEXT;

struct pack_command {
    pack_settings settings;
    bool quiet = false;
    bool show_help = false;
    bool show_version = false;
    std::string error;   // non-empty: the command line is wrong
};

// `source_date_epoch` is the environment's SOURCE_DATE_EPOCH, when set.
pack_command parse_pack_command(const std::vector<std::string>& args,
                                const std::optional<std::string>& source_date_epoch);

const char* pack_usage_text();

}  // namespace qelpack
