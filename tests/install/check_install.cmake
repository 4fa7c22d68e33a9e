# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DIN_TREE=... -DIN_TREE_ESTIMATION=...
#       -DGENERATOR=... [-DPROGRAM=bin/structpf] [-DPYTHON=... -DPYTHON_DIR=...] -P check_install.cmake
#
# Installs BUILD_DIR into a fresh prefix under WORK_DIR, checks the installed
# layout, builds the consumer project against the prefix alone, checks that
# the package's targets gave its sources -ffp-contract=off and none of the
# library's warning flags, runs it, and compares the outputs of its two
# programs with the in-tree builds' (IN_TREE, IN_TREE_ESTIMATION); runs the
# installed PROGRAM and finds its manual page; with PYTHON, imports the
# installed Python module from PYTHON_DIR under the prefix.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(path
    include/structpf/filter/run_filter.hpp
    include/structpf/model/params.hpp
    include/structpf/model/console.hpp
    include/structpf/model/errors.hpp
    lib/cmake/structpf/structpfConfig.cmake
    lib/cmake/structpf/structpfConfigVersion.cmake
    lib/cmake/structpf/structpfTargets.cmake)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "the install did not put ${path} in place")
  endif()
endforeach()

# Internal headers stay in the tree: of the filter only its face is installed.
if(EXISTS ${prefix}/include/structpf/model/call_at_strike.hpp)
  message(FATAL_ERROR "the install put the internal model/call_at_strike.hpp in place")
endif()
file(GLOB_RECURSE filter_headers RELATIVE ${prefix}/include/structpf/filter ${prefix}/include/structpf/filter/*)
list(SORT filter_headers)
if(NOT filter_headers STREQUAL "run_filter.hpp;run_options.hpp")
  message(FATAL_ERROR "the install put more or less than the filter's face in place: ${filter_headers}")
endif()
# The warnings are the build's own: the export does not name them.
file(READ ${prefix}/lib/cmake/structpf/structpfTargets.cmake targets)
if(targets MATCHES "warnings")
  message(FATAL_ERROR "the exported targets name the build's warning flags:\n${targets}")
endif()

# Only the prefix: no path into the build or source tree.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)

# The consumer sets no options of its own, so each of its sources has
# -ffp-contract=off from the package (the inline kernels compile there) and no
# -W flag.
file(READ ${WORK_DIR}/consumer/compile_commands.json commands)
string(JSON entries LENGTH "${commands}")
set(sources "")
math(EXPR last "${entries} - 1")
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  string(JSON command GET "${commands}" ${i} command)
  get_filename_component(name ${file} NAME)
  list(APPEND sources ${name})
  if(NOT command MATCHES "(^| )-ffp-contract=off( |$)")
    message(FATAL_ERROR "${name} of the consumer was compiled without -ffp-contract=off:\n${command}")
  endif()
  if(command MATCHES " -W")
    message(FATAL_ERROR "${name} of the consumer was compiled with the library's warning flags:\n${command}")
  endif()
endforeach()
list(SORT sources)
if(NOT sources STREQUAL "main.cpp;simulate.cpp")
  message(FATAL_ERROR "expected the consumer's main.cpp and simulate.cpp in its compile commands, got ${sources}")
endif()
run(${WORK_DIR}/consumer/consumer)
set(installed "${run_output}")
run(${IN_TREE})
set(in_tree "${run_output}")
if(NOT installed STREQUAL in_tree)
  message(FATAL_ERROR "the consumer built against the install printed\n${installed}\nthe in-tree build\n${in_tree}")
endif()
string(REGEX MATCHALL "\n" lines "${installed}")
list(LENGTH lines count)
# Five observations, once with the first two outputs and once with the
# seven credit measures.
if(NOT count EQUAL 10)
  message(FATAL_ERROR "expected 5 observations twice from the consumer, got:\n${installed}")
endif()
run(${WORK_DIR}/consumer/consumer_estimation)
set(installed_estimation "${run_output}")
run(${IN_TREE_ESTIMATION})
if(NOT installed_estimation STREQUAL run_output OR installed_estimation STREQUAL "")
  message(FATAL_ERROR "the estimation consumer built against the install printed\n${installed_estimation}\n"
                      "the in-tree build\n${run_output}")
endif()

# The program runs from the prefix.
if(PROGRAM)
  run(${prefix}/${PROGRAM} --help)
  if(NOT run_output MATCHES "simulate" OR NOT run_output MATCHES "estimate")
    message(FATAL_ERROR "${prefix}/${PROGRAM} --help printed\n${run_output}")
  endif()
  # Its manual page beside it, for man structpf.
  if(NOT EXISTS ${prefix}/share/man/man1/structpf.1)
    message(FATAL_ERROR "the install did not put the program's manual page share/man/man1/structpf.1 in place")
  endif()
endif()

# An incompatible version request must be refused.
file(WRITE ${WORK_DIR}/version/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.25)\nproject(v LANGUAGES CXX)\nfind_package(structpf 1.0 REQUIRED)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/version -B ${WORK_DIR}/version/build
                -DCMAKE_PREFIX_PATH=${prefix} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "find_package(structpf 1.0) accepted the installed 0.x package")
endif()
# The Python module, when it was built, imports from the prefix.
if(PYTHON)
  run(${CMAKE_COMMAND} -E env PYTHONPATH=${prefix}/${PYTHON_DIR} PYTHONDONTWRITEBYTECODE=1 ${PYTHON} -c
      "import pathlib, structpf\nprint(pathlib.Path(structpf.__file__).parent / '__init__.pyi')")
  string(STRIP "${run_output}" stub)
  if(NOT stub MATCHES "^${prefix}/" OR NOT EXISTS "${stub}")
    message(FATAL_ERROR "the Python module did not import from ${prefix}/${PYTHON_DIR} with its stubs: ${stub}")
  endif()
endif()

message(STATUS "consumer output:\n${installed}")
