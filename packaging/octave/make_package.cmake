# cmake -DROOT=<source root> -DVERSION=<x.y.z> -DSTAGE=<folder> -DOUTPUT=<tarball> -P make_package.cmake
#
# Assembles the Octave package structpf-VERSION in STAGE and packs it into
# OUTPUT:
#   DESCRIPTION, COPYING, INDEX
#   inst/  structpf.m (the module's help, followed by its tests) and the examples
#   src/   Makefile and the sources of the module: the gateway, the model, the
#          filter, and those of the layers above that module_sources.txt lists
#          with their layers' headers

set(here ${CMAKE_CURRENT_LIST_DIR})
set(name structpf-${VERSION})
set(top ${STAGE}/${name})
file(REMOVE_RECURSE ${top})
file(MAKE_DIRECTORY ${top}/inst ${top}/src)

set(PROJECT_VERSION ${VERSION})
configure_file(${here}/DESCRIPTION.in ${top}/DESCRIPTION @ONLY)
file(COPY ${ROOT}/COPYING ${here}/INDEX DESTINATION ${top})

file(READ ${ROOT}/gateway/structpf.m help)
file(READ ${here}/structpf_tests.m tests)
file(WRITE ${top}/inst/structpf.m "${help}${tests}")
file(GLOB examples ${ROOT}/examples/octave/*.m)
file(COPY ${examples} DESTINATION ${top}/inst)

file(COPY ${here}/Makefile DESTINATION ${top}/src)
file(COPY ${ROOT}/gateway/structpf_mex.cpp DESTINATION ${top}/src/gateway)
file(GLOB gateway_headers ${ROOT}/gateway/*.hpp)
file(COPY ${gateway_headers} DESTINATION ${top}/src/gateway)
file(COPY ${ROOT}/gateway/module_sources.txt DESTINATION ${top}/src/gateway)
foreach(layer IN ITEMS model filter)
  file(COPY ${ROOT}/${layer} DESTINATION ${top}/src FILES_MATCHING PATTERN "*.cpp" PATTERN "*.hpp")
endforeach()
file(STRINGS ${ROOT}/gateway/module_sources.txt listed REGEX "^[^#]")
set(listed_layers)
foreach(source IN LISTS listed)
  cmake_path(GET source PARENT_PATH layer)
  file(COPY ${ROOT}/${source} DESTINATION ${top}/src/${layer})
  list(APPEND listed_layers ${layer})
endforeach()
list(REMOVE_DUPLICATES listed_layers)
foreach(layer IN LISTS listed_layers)
  file(GLOB headers ${ROOT}/${layer}/*.hpp)
  file(COPY ${headers} DESTINATION ${top}/src/${layer})
endforeach()

# A fixed time stamp on every entry, so that equal sources give an equal tarball.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cfz ${OUTPUT} --format=gnutar "--mtime=2026-01-01 00:00:00Z" ${name}
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not pack ${OUTPUT}")
endif()
