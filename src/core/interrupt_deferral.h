#pragma once
// A stretch of work that a signal must not cut short, because it has a
// temporary file to remove first: the program's interrupt state is set to
// "deferred" for its length (unqel/program.hpp), the work asks between its
// steps whether a signal came, and a signal that came meanwhile is raised
// again at its end, ending the run as it would have at once.
#include <atomic>

namespace unqel {

struct interrupt_deferral {
    std::atomic<int>* state = nullptr;   // the program's interrupt state, or null
    bool deferred = false;               // this stretch set it to deferred
};

// Begins the stretch: a null state (a library caller's run) defers nothing,
// and a state deferred already (files written ahead) is left as it is.
interrupt_deferral defer_interrupt(std::atomic<int>* state);
// Whether a signal has come since: for the stretch to stop early. The
// context is the interrupt state.
bool interrupt_waiting(void* state);
// Ends the stretch: a signal that came meanwhile is raised again now.
void end_deferral(interrupt_deferral& deferral);

}  // namespace unqel
