# Helpers that turn a package folder into a library and its *_test.cpp files into one test executable.
#
# Sources are found by globbing (with CONFIGURE_DEPENDS), so a new module is picked up by adding its files:
# every `*.cpp` of the folder tree belongs to the library, every `*_test.cpp` to the package's tests.

set(VEMO_WARNINGS -Wall -Wextra -Wpedantic)

# vemo_library(<target> DIR <folder> [LINK <libs>...] [INCLUDE_ROOT <dir>])
function(vemo_library target)
  cmake_parse_arguments(ARG "" "DIR;INCLUDE_ROOT" "LINK;PRIVATE_LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_bench\\.cpp$")
  if(NOT sources)
    # A package with no compiled module yet: headers only.
    add_library(${target} INTERFACE)
    set(public INTERFACE)
  else()
    add_library(${target} ${sources})
    target_compile_options(${target} PRIVATE ${VEMO_WARNINGS})
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_LINK})
    set(public PUBLIC)
  endif()
  add_library(vemo_ruva::${target} ALIAS ${target})
  target_include_directories(${target} ${public}
    $<BUILD_INTERFACE:${ARG_INCLUDE_ROOT}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vemo_ruva>)
  target_link_libraries(${target} ${public} ${ARG_LINK})
  set_property(GLOBAL APPEND PROPERTY VEMO_INSTALL_TARGETS ${target})
endfunction()

# vemo_tests(<name> DIR <folder> LINK <libs>...): one test executable for the package's *_test.cpp files.
function(vemo_tests name)
  if(NOT VEMO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DIR" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${VEMO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} vemo_testing GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
