# The C++ package: the target structpf::core (the model and the filter), and
# the rules that install it, its headers and the structpf program with an
# exported CMake package, so that another project can write
#
#   find_package(structpf 0.1 REQUIRED)
#   target_link_libraries(app PRIVATE structpf::core)
#
# Installed layout (under the prefix):
#   include/structpf/{model,data,estimation}/*.hpp, include/structpf/filter/ the
#   filter's face (run_filter.hpp, run_options.hpp)
#   lib/libstructpf_model.a, lib/libstructpf_filter.a, lib/libstructpf_data.a,
#   lib/libstructpf_estimation.a
#   lib/cmake/structpf/structpfConfig.cmake, ...ConfigVersion.cmake, ...Targets.cmake
#   bin/structpf, share/man/man1/structpf.1
# Code includes the headers as "filter/run_filter.hpp" or
# <structpf/filter/run_filter.hpp>; both folders are on the include path.
# Linking structpf::core or structpf::estimation compiles the consumer with
# -ffp-contract=off (model/CMakeLists.txt), the library's warnings stay its own.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(STRUCTPF_INSTALL "Generate the install rules" ${STRUCTPF_TOP_LEVEL})

add_library(core INTERFACE)
add_library(structpf::core ALIAS core)
target_link_libraries(core INTERFACE model filter)

set(structpf_libraries model filter)
set(STRUCTPF_PACKAGE_ESTIMATION OFF)
if(TARGET estimation)
  # The firm series that estimation's functions take live in data.
  list(APPEND structpf_libraries data estimation)
  set(STRUCTPF_PACKAGE_ESTIMATION ON)
endif()
# Installed beside other libraries, the archives carry the project's name.
foreach(library IN LISTS structpf_libraries)
  set_target_properties(${library} PROPERTIES OUTPUT_NAME structpf_${library})
endforeach()

if(NOT STRUCTPF_INSTALL)
  return()
endif()

foreach(library IN LISTS structpf_libraries core)
  target_include_directories(${library} INTERFACE
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/structpf>)
endforeach()
foreach(library IN LISTS structpf_libraries)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${library}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/structpf/${library}
    COMPONENT development
    FILES_MATCHING PATTERN "*.hpp"
    # Internal to the model and the filter; no installed header includes them.
    PATTERN "call_at_strike.hpp" EXCLUDE
    PATTERN "internal" EXCLUDE)
endforeach()

install(TARGETS ${structpf_libraries} core
  EXPORT structpfTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
if(TARGET structpf)
  get_target_property(structpf_type structpf TYPE)
  if(structpf_type STREQUAL "EXECUTABLE")
    install(TARGETS structpf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
    install(FILES ${STRUCTPF_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  endif()
endif()

set(structpf_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/structpf)
install(EXPORT structpfTargets
  NAMESPACE structpf::
  DESTINATION ${structpf_cmake_dir}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/structpfConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/structpfConfig.cmake
  INSTALL_DESTINATION ${structpf_cmake_dir})
# Versions 0.x make no promise across minor versions.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/structpfConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/structpfConfig.cmake ${PROJECT_BINARY_DIR}/cmake/structpfConfigVersion.cmake
  DESTINATION ${structpf_cmake_dir}
  COMPONENT development)
