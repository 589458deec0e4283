# Every outside package that a library of vemo_ruva links, and how to find it the way Debian ships it.
#
# Included by the build, which finds every package at once (the optional ones when present), and installed beside
# the package configuration, which finds only the packages of the components a host asks for. A new outside
# package is one `vemo_outside_package` line here; the libraries then link its targets as usual, and the
# installed configuration and the pkg-config file follow.
#
# vemo_outside_package(<name> TARGETS <imported targets>... DEBIAN <package>
#                      (FIND_PACKAGE <find_package arguments>... | PKG_CONFIG <prefix> <module> | SCRIPT <file>)
#                      [PC <pkg-config modules>...] [PC_LIBS <linker flags>...] [OPTIONAL] [HEADER_ONLY])
#   FIND_PACKAGE  found with find_package
#   PKG_CONFIG    found with pkg_check_modules(<prefix> IMPORTED_TARGET <module>), target PkgConfig::<prefix>
#   SCRIPT        a cmake/ file of ours (installed with the configuration) that finds the package, makes its
#                 targets and sets VEMO_PACKAGE_FOUND
#   PC, PC_LIBS   what the pkg-config file says for it (modules to require, or flags when it ships no .pc)
#   OPTIONAL      the build goes on without it (an option decides what is built on it)
#   HEADER_ONLY   nothing to link: used privately, it stays out of what hosts need, static libraries included

set(VEMO_PACKAGES_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VEMO_PACKAGES "")

function(vemo_outside_package name)
  cmake_parse_arguments(ARG "OPTIONAL;HEADER_ONLY" "DEBIAN;SCRIPT" "TARGETS;FIND_PACKAGE;PKG_CONFIG;PC;PC_LIBS" ${ARGN})
  foreach(field IN ITEMS TARGETS DEBIAN SCRIPT FIND_PACKAGE PKG_CONFIG PC PC_LIBS OPTIONAL HEADER_ONLY)
    set(VEMO_PACKAGE_${name}_${field} "${ARG_${field}}" PARENT_SCOPE)
  endforeach()
  foreach(target IN LISTS ARG_TARGETS)
    string(MAKE_C_IDENTIFIER "${target}" key)
    set(VEMO_PACKAGE_OF_${key} ${name} PARENT_SCOPE)
  endforeach()
  set(VEMO_PACKAGES ${VEMO_PACKAGES} ${name} PARENT_SCOPE)
endfunction()

# vemo_find_outside_package(<name>): sets VEMO_PACKAGE_FOUND. A macro, so that what the find calls define (imported
# targets, result variables) lands in the caller's scope.
macro(vemo_find_outside_package name)
  set(VEMO_PACKAGE_FOUND FALSE)
  if(VEMO_PACKAGE_${name}_FIND_PACKAGE)
    find_package(${VEMO_PACKAGE_${name}_FIND_PACKAGE} QUIET)
    list(GET VEMO_PACKAGE_${name}_FIND_PACKAGE 0 _vemo_find_name)
    if(${_vemo_find_name}_FOUND)
      set(VEMO_PACKAGE_FOUND TRUE)
    endif()
  elseif(VEMO_PACKAGE_${name}_PKG_CONFIG)
    find_package(PkgConfig QUIET)
    list(GET VEMO_PACKAGE_${name}_PKG_CONFIG 0 _vemo_find_name)
    list(GET VEMO_PACKAGE_${name}_PKG_CONFIG 1 _vemo_find_module)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(${_vemo_find_name} QUIET IMPORTED_TARGET ${_vemo_find_module})
      if(${_vemo_find_name}_FOUND)
        set(VEMO_PACKAGE_FOUND TRUE)
      endif()
    endif()
  else()
    include(${VEMO_PACKAGES_DIR}/${VEMO_PACKAGE_${name}_SCRIPT})
  endif()
endmacro()

vemo_outside_package(Threads TARGETS Threads::Threads DEBIAN libc6-dev FIND_PACKAGE Threads PC_LIBS -pthread)
# Header-only; its definitions (the Asio configuration pin) reach every unit that includes our headers.
vemo_outside_package(asio TARGETS vemo_asio DEBIAN libasio-dev SCRIPT VemoAsio.cmake PC_LIBS -pthread)
vemo_outside_package(nlohmann_json TARGETS nlohmann_json::nlohmann_json DEBIAN nlohmann-json3-dev
  FIND_PACKAGE nlohmann_json 3.11 CONFIG PC nlohmann_json HEADER_ONLY)
# The JSON reader's fast path; a private dependency of vemo_core.
vemo_outside_package(simdjson TARGETS simdjson::simdjson DEBIAN libsimdjson-dev FIND_PACKAGE simdjson 3 CONFIG
  PC simdjson)
vemo_outside_package(ICU TARGETS ICU::uc ICU::i18n DEBIAN libicu-dev
  FIND_PACKAGE ICU 72 COMPONENTS uc i18n PC icu-uc icu-i18n)
vemo_outside_package(OpenSSL TARGETS OpenSSL::Crypto DEBIAN libssl-dev FIND_PACKAGE OpenSSL 3.0 PC libcrypto)
vemo_outside_package(CURL TARGETS CURL::libcurl DEBIAN libcurl4-openssl-dev FIND_PACKAGE CURL PC libcurl)
vemo_outside_package(SQLite3 TARGETS SQLite::SQLite3 DEBIAN libsqlite3-dev FIND_PACKAGE SQLite3 PC sqlite3)
vemo_outside_package(libmagic TARGETS PkgConfig::MAGIC DEBIAN libmagic-dev PKG_CONFIG MAGIC libmagic PC libmagic)
vemo_outside_package(libpng TARGETS PkgConfig::PNG DEBIAN libpng-dev PKG_CONFIG PNG libpng PC libpng)
# Image decoding: each format through its reference codec.
vemo_outside_package(libturbojpeg TARGETS PkgConfig::TURBOJPEG DEBIAN libturbojpeg0-dev PKG_CONFIG TURBOJPEG libturbojpeg
  PC libturbojpeg)
vemo_outside_package(libwebp TARGETS PkgConfig::WEBP DEBIAN libwebp-dev PKG_CONFIG WEBP libwebp PC libwebp)
vemo_outside_package(libwebpdemux TARGETS PkgConfig::WEBPDEMUX DEBIAN libwebp-dev PKG_CONFIG WEBPDEMUX libwebpdemux
  PC libwebpdemux)
vemo_outside_package(libtiff TARGETS PkgConfig::TIFF DEBIAN libtiff-dev PKG_CONFIG TIFF libtiff-4 PC libtiff-4)
vemo_outside_package(libgif TARGETS PkgConfig::GIF DEBIAN libgif-dev PKG_CONFIG GIF libgif PC libgif)
vemo_outside_package(sndfile TARGETS PkgConfig::SNDFILE DEBIAN libsndfile1-dev PKG_CONFIG SNDFILE sndfile PC sndfile)
# The OpenAI converter's resampler.
vemo_outside_package(fftw3 TARGETS PkgConfig::FFTW DEBIAN libfftw3-dev PKG_CONFIG FFTW fftw3 PC fftw3)
# Semantic routing: the router object's YAML configuration files.
vemo_outside_package(yaml-cpp TARGETS yaml-cpp DEBIAN libyaml-cpp-dev FIND_PACKAGE yaml-cpp 0.7 CONFIG PC yaml-cpp)
# Ships no CMake or pkg-config file.
vemo_outside_package(cld2 TARGETS vemo_cld2 DEBIAN libcld2-dev SCRIPT VemoCld2.cmake PC_LIBS -lcld2 OPTIONAL)
