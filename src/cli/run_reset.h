#pragma once

namespace unqel {

// Puts every module's state back to its start: the shared run state and
// each subsystem's own records. Called at the start of every run.
void reset_program_state();

}  // namespace unqel
