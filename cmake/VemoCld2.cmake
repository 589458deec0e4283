# Debian's CLD2 (libcld2-dev) as the imported target vemo_cld2: it ships no CMake or pkg-config file. Shared by the
# build and the installed package configuration, which recreates the target for the link interface of the static
# vemo_langdetect library.
set(VEMO_PACKAGE_FOUND FALSE)
find_path(CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h)
find_library(CLD2_LIBRARY cld2)
if(CLD2_INCLUDE_DIR AND CLD2_LIBRARY)
  set(VEMO_PACKAGE_FOUND TRUE)
  if(NOT TARGET vemo_cld2)
    add_library(vemo_cld2 UNKNOWN IMPORTED)
    set_target_properties(vemo_cld2 PROPERTIES
      IMPORTED_LOCATION ${CLD2_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${CLD2_INCLUDE_DIR})
  endif()
endif()
