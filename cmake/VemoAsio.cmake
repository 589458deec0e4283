# Standalone Asio (libasio-dev, header-only) as the interface target vemo_asio. Shared by the build and the installed
# package configuration, so that a host compiles our inline code with the configuration the library was built with.
#
# The pin: Asio decides some of its configuration from macros of the standard library, so a unit that includes an
# Asio header before any standard header sees another configuration than the rest (ASIO_HAS_STD_ALIGNED_ALLOC,
# hence two bodies of its aligned allocation functions in one program). VEMO_ASIO_CONFIGURATION, decided once by the
# build (cmake/VemoDependencies.cmake) and recorded in the installed configuration, fixes it for every unit;
# vemo_core/async.hpp refuses to compile without it.
set(VEMO_PACKAGE_FOUND FALSE)
find_path(ASIO_INCLUDE_DIR asio.hpp)
find_package(Threads QUIET)
if(ASIO_INCLUDE_DIR AND Threads_FOUND)
  set(VEMO_PACKAGE_FOUND TRUE)
  if(NOT TARGET vemo_asio)
    add_library(vemo_asio INTERFACE IMPORTED)
    set_target_properties(vemo_asio PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES ${ASIO_INCLUDE_DIR}
      # Asio 1.28 looks for clang's coroutines in <experimental/coroutine>, which libstdc++ does not have; the
      # standard <coroutine> it then uses is there (clang 14 in C++20 mode), so units built with clang say so.
      INTERFACE_COMPILE_DEFINITIONS "${VEMO_ASIO_CONFIGURATION};$<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1>"
      INTERFACE_LINK_LIBRARIES Threads::Threads)
  endif()
endif()
