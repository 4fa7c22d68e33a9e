# cmake -DROOT=<source root> -DVERSION=<x.y.z> -DSTAGE=<folder> -DOUTPUT=<tarball>
#       -DR=<R> -DRSCRIPT=<Rscript> -P make_package.cmake
#
# Assembles the R package structpf in STAGE and builds its source tarball
# with R CMD build into OUTPUT. The tarball is self-contained: besides the
# package's own files from r/ it carries copies of the library sources the
# package compiles (model/, filter/, estimation/ and part of data/), so
# that R CMD INSTALL needs nothing from this tree.
#   DESCRIPTION, NAMESPACE, LICENSE, configure, cleanup
#   R/      the functions, and R/RcppExports.R from Rcpp::compileAttributes
#   man/    the help pages
#   tests/  the testthat tests
#   vignettes/  the vignette (R Markdown, knitted to HTML by R CMD build)
#   src/    Makevars.in with the objects listed, the glue, RcppExports.cpp and
#           the library's layers in folders of their own names

set(here ${CMAKE_CURRENT_LIST_DIR})
set(top ${STAGE}/structpf)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${top}/src)

set(PROJECT_VERSION ${VERSION})
configure_file(${here}/DESCRIPTION.in ${top}/DESCRIPTION @ONLY)
file(COPY ${here}/NAMESPACE ${here}/LICENSE ${here}/configure ${here}/cleanup DESTINATION ${top})
file(COPY ${here}/R ${here}/man ${here}/tests ${here}/vignettes DESTINATION ${top})
file(COPY ${here}/src/structpf_r.cpp DESTINATION ${top}/src)

set(objects structpf_r.o RcppExports.o)
foreach(layer IN ITEMS model filter estimation)
  file(COPY ${ROOT}/${layer} DESTINATION ${top}/src FILES_MATCHING PATTERN "*.hpp" PATTERN "*.cpp")
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${layer}/*.cpp)
  list(TRANSFORM sources REPLACE "\\.cpp$" ".o")
  list(APPEND objects ${sources})
endforeach()
# Of the data layer only what estimation uses, the firm's series and the
# checks of a firm's table, the number text (with the exact reader the tests
# use), the rule of rates and the columns' names, the dates, the steps
# counted from them, the join of prepare and an estimate's row read back; no
# files.
foreach(unit IN ITEMS dates firm firm_checks number_text prepare rates recorded_estimate steps)
  file(COPY ${ROOT}/data/${unit}.hpp ${ROOT}/data/${unit}.cpp DESTINATION ${top}/src/data)
  list(APPEND objects data/${unit}.o)
endforeach()
file(COPY ${ROOT}/data/input_error.hpp DESTINATION ${top}/src/data)
# The names of the recorded settings and of the result columns they share.
file(COPY ${ROOT}/data/run_settings.hpp DESTINATION ${top}/src/data)

list(SORT objects)
list(JOIN objects " \\\n  " object_lines)
file(READ ${here}/src/Makevars.in makevars)
string(REPLACE "@OBJECTS@" "${object_lines}" makevars "${makevars}")
file(WRITE ${top}/src/Makevars.in "${makevars}")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed: ${command}")
  endif()
endfunction()

# The .Call glue from the // [[Rcpp::export]] attributes of the sources.
run(${RSCRIPT} --vanilla -e "Rcpp::compileAttributes('structpf')")
# R CMD build installs the package into a temporary library to knit the
# vignette, compiling it with R's flags: on 4 jobs, as the check does (a
# make above does not hand its own jobs down to a custom command).
set(ENV{MAKEFLAGS} -j4)
run(${R} CMD build structpf)
file(RENAME ${STAGE}/structpf_${VERSION}.tar.gz ${OUTPUT})
