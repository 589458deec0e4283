# Finds every outside package of cmake/VemoPackages.cmake: the required ones or stop, the optional ones when present.
include(VemoPackages)
include(CheckCXXSourceCompiles)

# The Asio configuration pin (see cmake/VemoAsio.cmake): what Asio itself decides once a standard header has set the
# library's macros, which is what most units see anyway.
find_path(ASIO_INCLUDE_DIR asio.hpp)
if(ASIO_INCLUDE_DIR)
  set(CMAKE_REQUIRED_INCLUDES ${ASIO_INCLUDE_DIR})
  check_cxx_source_compiles([=[
    #include <cstddef>
    #include <asio/detail/config.hpp>
    #if !defined(ASIO_HAS_STD_ALIGNED_ALLOC)
    #error no aligned allocation
    #endif
    int main() { return 0; }]=] VEMO_ASIO_STD_ALIGNED_ALLOC)
  unset(CMAKE_REQUIRED_INCLUDES)
endif()
if(VEMO_ASIO_STD_ALIGNED_ALLOC)
  set(VEMO_ASIO_CONFIGURATION ASIO_HAS_STD_ALIGNED_ALLOC=1)
else()
  set(VEMO_ASIO_CONFIGURATION ASIO_DISABLE_STD_ALIGNED_ALLOC=1)
endif()

foreach(package IN LISTS VEMO_PACKAGES)
  vemo_find_outside_package(${package})
  set(VEMO_HAVE_${package} ${VEMO_PACKAGE_FOUND})
  if(NOT VEMO_PACKAGE_FOUND AND NOT VEMO_PACKAGE_${package}_OPTIONAL)
    message(FATAL_ERROR "vemo_ruva needs ${package}: install the Debian package ${VEMO_PACKAGE_${package}_DEBIAN}")
  endif()
endforeach()
