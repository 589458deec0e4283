# Helpers that turn a folder into one library of the project and its *_test.cpp files into one test executable.
#
# Sources are found by globbing (with CONFIGURE_DEPENDS), so a new module is picked up by adding its files: every
# `*.cpp` of the folder tree belongs to the library, every `*_test.cpp` to the folder's tests, and the `*.cpp` of a
# `testing/` folder to a test-only library of doubles (never shipped).
#
# Every library made here is installed as the CMake component of its export name (`vemo_ruva::<name>`) with its
# headers, but those of `detail/` and `testing/` folders, which are internal. cmake/VemoInstall.cmake reads what each
# one links to write which of our libraries and which outside packages (cmake/VemoPackages.cmake) a component needs.

set(VEMO_WARNINGS -Wall -Wextra -Wpedantic)

# vemo_library(<target> [DIR <folder>] INCLUDE_ROOT <dir> [EXPORT_NAME <name>] [LINK <targets>...]
#              [PRIVATE_LINK <targets>...] [HEADERS <files>...])
# A library of the folder's sources (headers only when it has none: then LINK is its whole interface). LINK names
# what its headers use, PRIVATE_LINK what only its sources use: our own libraries, or the targets of an outside
# package of cmake/VemoPackages.cmake. HEADERS are installed beside the folder's own (a package's export header).
function(vemo_library target)
  cmake_parse_arguments(ARG "" "DIR;INCLUDE_ROOT;EXPORT_NAME" "LINK;PRIVATE_LINK;HEADERS" ${ARGN})
  if(NOT ARG_EXPORT_NAME)
    set(ARG_EXPORT_NAME ${target})
  endif()
  set(sources "")
  if(ARG_DIR)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
    file(GLOB_RECURSE doubles CONFIGURE_DEPENDS ${ARG_DIR}/testing/*.cpp)
    list(FILTER sources EXCLUDE REGEX "_(test|bench)\\.cpp$")
    if(doubles)
      list(REMOVE_ITEM sources ${doubles})
    endif()
  endif()
  if(NOT sources)
    if(ARG_PRIVATE_LINK)
      message(FATAL_ERROR "${target} has no sources, so nothing can link ${ARG_PRIVATE_LINK} privately")
    endif()
    add_library(${target} INTERFACE)
    set(public INTERFACE)
  else()
    add_library(${target} ${sources})
    target_compile_options(${target} PRIVATE ${VEMO_WARNINGS})
    # Our own code keeps off Asio's deprecated names; a host's code may still use them.
    target_compile_definitions(${target} PRIVATE ASIO_NO_DEPRECATED)
    # A header-only package used privately is not part of the installed link interface.
    foreach(link IN LISTS ARG_PRIVATE_LINK)
      string(MAKE_C_IDENTIFIER "${link}" key)
      if(DEFINED VEMO_PACKAGE_OF_${key} AND VEMO_PACKAGE_${VEMO_PACKAGE_OF_${key}}_HEADER_ONLY)
        set(link $<BUILD_INTERFACE:${link}>)
      endif()
      target_link_libraries(${target} PRIVATE ${link})
    endforeach()
    # Installed side by side, so each shared library finds the others beside itself.
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
      INSTALL_RPATH "$ORIGIN")
    set(public PUBLIC)
  endif()
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${ARG_EXPORT_NAME}
    VEMO_LINK "${ARG_LINK}"
    VEMO_PRIVATE_LINK "${ARG_PRIVATE_LINK}"
    VEMO_DIR "${ARG_DIR}"
    VEMO_INCLUDE_ROOT "${ARG_INCLUDE_ROOT}"
    VEMO_HEADERS "${ARG_HEADERS}")
  add_library(vemo_ruva::${ARG_EXPORT_NAME} ALIAS ${target})
  target_include_directories(${target} ${public}
    $<BUILD_INTERFACE:${ARG_INCLUDE_ROOT}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vemo_ruva>)
  target_link_libraries(${target} ${public} ${ARG_LINK})
  set_property(GLOBAL APPEND PROPERTY VEMO_INSTALL_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY VEMO_LIBRARY_SOURCES ${sources})
endfunction()

# vemo_ruva_package(<name> [DIR <folder under vemo_ruva/>] [LINK ...] [PRIVATE_LINK ...] [OPTIONAL_LINK ...]
#                   [TEST_LINK ...])
# A package of the library: target vemo_ruva_<name>, component and target vemo_ruva::<name> for hosts, built from
# vemo_ruva/<DIR> (default: <name>) with its export header vemo_ruva/<DIR>.hpp, and the test executable
# vemo_ruva_<name>_test. OPTIONAL_LINK names optional facilities, linked publicly when the build has them;
# TEST_LINK what the tests use directly besides the package (a privately linked layer, needed by a shared build).
function(vemo_ruva_package name)
  cmake_parse_arguments(ARG "" "DIR" "LINK;PRIVATE_LINK;OPTIONAL_LINK;TEST_LINK" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${name})
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/vemo_ruva/${ARG_DIR})
  foreach(optional IN LISTS ARG_OPTIONAL_LINK)
    if(TARGET ${optional})
      list(APPEND ARG_LINK ${optional})
    endif()
  endforeach()
  set(export_header "")
  if(EXISTS ${dir}.hpp)
    set(export_header ${dir}.hpp)
  endif()
  vemo_library(vemo_ruva_${name} DIR ${dir} INCLUDE_ROOT ${PROJECT_SOURCE_DIR} EXPORT_NAME ${name}
    LINK ${ARG_LINK} PRIVATE_LINK ${ARG_PRIVATE_LINK} HEADERS ${export_header})
  vemo_tests(vemo_ruva_${name}_test DIR ${dir} LINK vemo_ruva_${name} ${ARG_TEST_LINK})
endfunction()

# vemo_ruva_group(<name> HEADER <file> PACKAGES <names>...): a target over several packages (nothing of its own but
# its export header), such as vemo_ruva::vemo_ruva over all of them.
function(vemo_ruva_group name)
  cmake_parse_arguments(ARG "" "HEADER" "PACKAGES" ${ARGN})
  list(TRANSFORM ARG_PACKAGES PREPEND vemo_ruva_)
  set(target vemo_ruva_${name})
  if(name STREQUAL "vemo_ruva")
    set(target vemo_ruva)
  endif()
  vemo_library(${target} INCLUDE_ROOT ${PROJECT_SOURCE_DIR} EXPORT_NAME ${name} LINK ${ARG_PACKAGES}
    HEADERS ${ARG_HEADER})
endfunction()

# vemo_test_library(<target> DIR <folder> LINK <libs>...): test helpers or doubles, linked by every test executable
# and never installed.
function(vemo_test_library target)
  if(NOT VEMO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DIR" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  add_library(${target} STATIC ${sources})
  target_compile_options(${target} PRIVATE ${VEMO_WARNINGS})
  target_compile_definitions(${target} PRIVATE ASIO_NO_DEPRECATED)
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
endfunction()

# vemo_tests(<name> DIR <folder> LINK <libs>...): one test executable for the folder's *_test.cpp files, built on
# the same targets that hosts link; none when the build left out a library of LINK (an optional layer).
function(vemo_tests name)
  if(NOT VEMO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DIR" "LINK" ${ARGN})
  foreach(lib IN LISTS ARG_LINK)
    if(NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${VEMO_WARNINGS})
  target_compile_definitions(${name} PRIVATE ASIO_NO_DEPRECATED)
  target_link_libraries(${name} PRIVATE ${ARG_LINK} vemo_inference_testing vemo_testing GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
