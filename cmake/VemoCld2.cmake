# The imported target of Debian's CLD2 (libcld2-dev), from CLD2_INCLUDE_DIR and CLD2_LIBRARY. Shared by the build and
# the installed package configuration, which must recreate it for the static langdetect library's link interface.
if(NOT TARGET vemo_cld2)
  add_library(vemo_cld2 UNKNOWN IMPORTED)
  set_target_properties(vemo_cld2 PROPERTIES
    IMPORTED_LOCATION ${CLD2_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${CLD2_INCLUDE_DIR})
endif()
