# Runs one fuzzer for SECONDS (or ZANTRIX_FUZZ_SECONDS from the environment, for long
# runs without a new configuration) on a fresh copy of its seed corpus in WORK, so that
# the corpus it grows (and any crash file) stays in the build tree.
if(DEFINED ENV{ZANTRIX_FUZZ_SECONDS})
  set(SECONDS $ENV{ZANTRIX_FUZZ_SECONDS})
endif()
# Loading the corpus and the final merge come on top of the fuzzing time; a fuzzer
# still running well past it is stuck.
math(EXPR limit "${SECONDS} * 2 + 60")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB seeds ${SEEDS}/*)
if(seeds)
  file(COPY ${seeds} DESTINATION ${WORK}/corpus)
endif()
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -print_final_stats=1
          -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  TIMEOUT ${limit}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input is in ${WORK}/artifacts")
endif()
