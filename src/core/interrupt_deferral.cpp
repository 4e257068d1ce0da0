/*
 * Swaps the interrupt state between at-once and deferred by compare-and-exchange, so a signal
 * number stored in between is noticed, not overwritten.
 */
#include "core/interrupt_deferral.h"

#include <csignal>

#include "unqel/program.hpp"

namespace unqel {

interrupt_deferral defer_interrupt(std::atomic<int>* state) {
    interrupt_deferral deferral;
    deferral.state = state;
    if (state == nullptr) return deferral;
    int expected = INTERRUPT_AT_ONCE;
    // Fails if the state is already deferred, leaving `deferred` false so that end_deferral won't
    // end an outer stretch.
    deferral.deferred = state->compare_exchange_strong(expected, INTERRUPT_DEFERRED);
    return deferral;
}

// The program's handler has put a signal's number in the interrupt state.
bool interrupt_waiting(void* state) { return static_cast<std::atomic<int>*>(state)->load() > 0; }

void end_deferral(interrupt_deferral& deferral) {
    if (!deferral.deferred) return;
    deferral.deferred = false;
    int expected = INTERRUPT_DEFERRED;
    // On failure `expected` receives the state's present value, the signal number raised below.
    if (!deferral.state->compare_exchange_strong(expected, INTERRUPT_AT_ONCE)) {
        deferral.state->store(INTERRUPT_AT_ONCE);
        std::raise(expected);
    }
}

}  // namespace unqel
