# Replays a harness's seeds (cmake -DHARNESS=... -DSEEDS=... -DSCRATCH=...
# -P replay_seeds.cmake) with TMPDIR pointing to SCRATCH, emptied first, and
# fails when the replay fails or leaves anything there: a harness removes
# the scratch files it makes.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
set(ENV{TMPDIR} ${SCRATCH})
execute_process(COMMAND ${HARNESS} ${SEEDS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${HARNESS}: the replay ended with ${status}")
endif()
file(GLOB left ${SCRATCH}/*)
if(left)
  message(FATAL_ERROR "${HARNESS} left in its temporary directory: ${left}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
