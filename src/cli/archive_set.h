#pragma once

namespace unqel {

int process_archive_set();

}  // namespace unqel
