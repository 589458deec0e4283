# Install rules: the libraries with their headers, a CMake package (vemo_ruva::vemo_ruva) and a pkg-config file.
include(CMakePackageConfigHelpers)

get_property(vemo_targets GLOBAL PROPERTY VEMO_INSTALL_TARGETS)
install(TARGETS vemo_asio ${vemo_targets} EXPORT vemo_ruvaTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/vemo_ruva
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vemo_ruva FILES_MATCHING PATTERN "*.hpp" PATTERN "*_test*" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/vemo_ruva.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vemo_ruva)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vemo_ruva FILES_MATCHING PATTERN "*.hpp"
  PATTERN "testing" EXCLUDE PATTERN "*_test*" EXCLUDE)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vemo_ruva)
install(EXPORT vemo_ruvaTargets NAMESPACE vemo_ruva:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vemo_ruvaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vemo_ruvaConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vemo_ruvaConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vemo_ruvaConfig.cmake ${PROJECT_BINARY_DIR}/vemo_ruvaConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/VemoCld2.cmake DESTINATION ${config_dir})

# The optional facility libraries that this build has, in link order (before the libraries they use).
set(VEMO_PC_OPTIONAL_LIBS "")
foreach(optional IN ITEMS vemo_prompt_compression vemo_json_repair vemo_googletrans)
  if(TARGET ${optional})
    string(APPEND VEMO_PC_OPTIONAL_LIBS "-l${optional} ")
  endif()
endforeach()
if(TARGET vemo_langdetect)
  string(APPEND VEMO_PC_OPTIONAL_LIBS "-lvemo_langdetect -lcld2 ")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vemo_ruva.pc.in ${PROJECT_BINARY_DIR}/vemo_ruva.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vemo_ruva.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
