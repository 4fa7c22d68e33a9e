# cmake -DR=<R> -DTARBALL=<structpf_x.y.z.tar.gz> -DWORK=<folder> -P check_package.cmake
#
# Runs R CMD check --no-manual on the tarball in a fresh WORK folder and
# fails on any ERROR or WARNING; NOTEs pass but are shown. R CMD check itself
# exits with 0 after warnings, so its status line decides. Every testthat
# test must have run: a skipped one would be a comparison with the
# command-line program that did not happen. The vignette's code must have run
# and its HTML been rebuilt: a check told to ignore vignettes passes without.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${R} CMD check --no-manual ${TARBALL}
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
message("${out}")
set(log ${WORK}/structpf.Rcheck/00check.log)
if(NOT EXISTS ${log})
  message(FATAL_ERROR "R CMD check wrote no log (exit status ${rc})")
endif()
file(STRINGS ${log} status REGEX "^Status: ")
if(NOT rc EQUAL 0 OR NOT status MATCHES "^Status: (OK|[0-9]+ NOTEs?)$")
  set(tests ${WORK}/structpf.Rcheck/tests/testthat.Rout.fail)
  if(EXISTS ${tests})
    file(READ ${tests} failures)
    message("${failures}")
  endif()
  message(FATAL_ERROR "R CMD check: '${status}' (exit status ${rc})")
endif()

foreach(step IN ITEMS "running R code from vignettes" "re-building of vignette outputs")
  file(STRINGS ${log} done REGEX "^\\* checking ${step} \\.\\.\\.")
  if(NOT done)
    message(FATAL_ERROR "R CMD check did not report '${step}'")
  endif()
endforeach()

file(STRINGS ${WORK}/structpf.Rcheck/tests/testthat.Rout summary REGEX "^\\[ FAIL [0-9]+ \\| WARN [0-9]+ \\| SKIP [0-9]+ \\| PASS [0-9]+ \\]$")
# The last summary is the final one (testthat may print it more than once).
if(summary)
  list(GET summary -1 summary)
endif()
if(NOT summary MATCHES "^\\[ FAIL 0 \\| WARN 0 \\| SKIP 0 \\| PASS [1-9][0-9]* \\]$")
  message(FATAL_ERROR "the package's tests did not all run and pass: '${summary}'")
endif()
message("R CMD check: ${status}; tests: ${summary}")
