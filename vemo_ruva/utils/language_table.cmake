# The ISO 639-1 table of vemo_ruva/utils/language.cpp, generated at build time from the iso-codes package so that
# the library carries it compiled in and reads no data file at run time.
pkg_check_modules(ISOCODES REQUIRED iso-codes)
pkg_get_variable(ISOCODES_PREFIX iso-codes prefix)
set(VEMO_ISO_639_3_JSON ${ISOCODES_PREFIX}/share/iso-codes/json/iso_639-3.json)
if(NOT EXISTS ${VEMO_ISO_639_3_JSON})
  message(FATAL_ERROR "iso-codes is installed but ${VEMO_ISO_639_3_JSON} is missing")
endif()

# A tool run on the build machine; the .cc suffix keeps it out of the library's *.cpp glob.
add_executable(vemo_language_table_gen ${CMAKE_CURRENT_LIST_DIR}/language_table_gen.cc)
target_compile_options(vemo_language_table_gen PRIVATE ${VEMO_WARNINGS})
target_link_libraries(vemo_language_table_gen PRIVATE nlohmann_json::nlohmann_json)

set(vemo_language_table_cpp ${CMAKE_CURRENT_BINARY_DIR}/utils/language_table.cpp)
add_custom_command(
  OUTPUT ${vemo_language_table_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/utils
  COMMAND vemo_language_table_gen ${VEMO_ISO_639_3_JSON} ${vemo_language_table_cpp}
  DEPENDS vemo_language_table_gen ${VEMO_ISO_639_3_JSON}
  COMMENT "Generating the ISO 639-1 table from ${VEMO_ISO_639_3_JSON}"
  VERBATIM)
target_sources(vemo_ruva_utils PRIVATE ${vemo_language_table_cpp})
