# Install rules: every library of cmake/VemoTargets.cmake with its headers and its own export file, a CMake package
# with one component per library (vemo_ruva::router, vemo_ruva::vemo_core, ..., vemo_ruva::vemo_ruva for all) and a
# pkg-config file for the whole library.
#
# The package configuration finds the outside packages of the components a host asks for and no others; for that,
# vemo_ruvaComponents.cmake (written here) lists for each component the libraries it needs, in dependency order,
# and their outside packages: what their interfaces name, and, for static libraries, what they link privately too.
include(CMakePackageConfigHelpers)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vemo_ruva)
set(include_dir ${CMAKE_INSTALL_INCLUDEDIR}/vemo_ruva)
get_property(vemo_targets GLOBAL PROPERTY VEMO_INSTALL_TARGETS)

# Sorts one link list into our own libraries and outside packages (or stops at a target of neither).
function(vemo_classify_links target links out_internal out_packages)
  set(internal "")
  set(packages "")
  foreach(link IN LISTS links)
    string(MAKE_C_IDENTIFIER "${link}" key)
    if(link IN_LIST vemo_targets)
      list(APPEND internal ${link})
    elseif(DEFINED VEMO_PACKAGE_OF_${key})
      list(APPEND packages ${VEMO_PACKAGE_OF_${key}})
    else()
      message(FATAL_ERROR "${target} links ${link}, which is neither a library of ours nor a target of an outside "
                          "package of cmake/VemoPackages.cmake")
    endif()
  endforeach()
  set(${out_internal} "${internal}" PARENT_SCOPE)
  set(${out_packages} "${packages}" PARENT_SCOPE)
endfunction()

foreach(target IN LISTS vemo_targets)
  get_target_property(link ${target} VEMO_LINK)
  get_target_property(private_link ${target} VEMO_PRIVATE_LINK)
  vemo_classify_links(${target} "${link}" internal vemo_public_packages_${target})
  vemo_classify_links(${target} "${private_link}" private_internal vemo_private_packages_${target})
  set(vemo_deps_${target} ${internal} ${private_internal})
endforeach()

# Dependency order (what a library needs comes before it), by depth-first search.
set(vemo_ordered "")
function(vemo_visit target)
  if(target IN_LIST vemo_ordered)
    return()
  endif()
  foreach(dep IN LISTS vemo_deps_${target})
    vemo_visit(${dep})
  endforeach()
  list(APPEND vemo_ordered ${target})
  set(vemo_ordered ${vemo_ordered} PARENT_SCOPE)
endfunction()
foreach(target IN LISTS vemo_targets)
  vemo_visit(${target})
endforeach()

# Closure of one target: itself and every library it needs, in dependency order, and the outside packages that a
# host must find to link it: those their interfaces name, and for static libraries those they link privately.
function(vemo_closure target out_targets out_packages)
  set(closure ${target})
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    foreach(dep IN LISTS vemo_deps_${current})
      if(NOT dep IN_LIST closure)
        list(APPEND closure ${dep})
        list(APPEND queue ${dep})
      endif()
    endforeach()
  endwhile()
  set(ordered "")
  set(packages "")
  foreach(candidate IN LISTS vemo_ordered)
    if(candidate IN_LIST closure)
      list(APPEND ordered ${candidate})
      list(APPEND packages ${vemo_public_packages_${candidate}})
      if(NOT BUILD_SHARED_LIBS)
        list(APPEND packages ${vemo_private_packages_${candidate}})
      endif()
    endif()
  endforeach()
  set(ordered_packages "")
  foreach(package IN LISTS VEMO_PACKAGES)
    if(package IN_LIST packages)
      list(APPEND ordered_packages ${package})
    endif()
  endforeach()
  set(${out_targets} "${ordered}" PARENT_SCOPE)
  set(${out_packages} "${ordered_packages}" PARENT_SCOPE)
endfunction()

set(components_file "# What each component of vemo_ruva needs (written by cmake/VemoInstall.cmake).\n")
string(APPEND components_file "set(VEMO_ASIO_CONFIGURATION \"${VEMO_ASIO_CONFIGURATION}\")\n")
set(component_names "")
foreach(target IN LISTS vemo_ordered)
  get_target_property(name ${target} EXPORT_NAME)
  list(APPEND component_names ${name})
  vemo_closure(${target} closure packages)
  set(closure_names "")
  foreach(member IN LISTS closure)
    get_target_property(member_name ${member} EXPORT_NAME)
    list(APPEND closure_names ${member_name})
  endforeach()
  string(APPEND components_file "set(vemo_ruva_component_${name}_targets \"${closure_names}\")\n")
  string(APPEND components_file "set(vemo_ruva_component_${name}_packages \"${packages}\")\n")

  set(export vemo_ruva-${name})
  install(TARGETS ${target} EXPORT ${export}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(EXPORT ${export} NAMESPACE vemo_ruva:: FILE ${export}-targets.cmake DESTINATION ${config_dir})

  # Headers, beside the include root of the library's own tree; detail/ and testing/ folders stay internal.
  get_target_property(dir ${target} VEMO_DIR)
  get_target_property(root ${target} VEMO_INCLUDE_ROOT)
  if(dir)
    file(RELATIVE_PATH relative ${root} ${dir})
    install(DIRECTORY ${dir}/ DESTINATION ${include_dir}/${relative}
      FILES_MATCHING PATTERN "*.hpp" PATTERN "*_test*" EXCLUDE PATTERN "detail" EXCLUDE PATTERN "testing" EXCLUDE)
  endif()
  get_target_property(headers ${target} VEMO_HEADERS)
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH relative ${root} ${header})
    get_filename_component(relative_dir ${relative} DIRECTORY)
    install(FILES ${header} DESTINATION ${include_dir}/${relative_dir})
  endforeach()
endforeach()
string(APPEND components_file "set(vemo_ruva_components \"${component_names}\")\n")
file(WRITE ${PROJECT_BINARY_DIR}/vemo_ruvaComponents.cmake "${components_file}")

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vemo_ruvaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vemo_ruvaConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vemo_ruvaConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vemo_ruvaConfig.cmake ${PROJECT_BINARY_DIR}/vemo_ruvaConfigVersion.cmake
  ${PROJECT_BINARY_DIR}/vemo_ruvaComponents.cmake ${PROJECT_SOURCE_DIR}/cmake/VemoPackages.cmake
  ${PROJECT_SOURCE_DIR}/cmake/VemoAsio.cmake ${PROJECT_SOURCE_DIR}/cmake/VemoCld2.cmake
  DESTINATION ${config_dir})

# The pkg-config file: the whole library, relocatable (the prefix is found from the file's own place), with the
# compile definitions that our headers need (the optional facilities built, the Asio configuration pin). A shared
# build names the privately linked packages only for static linking (Requires.private, Libs.private).
vemo_closure(vemo_ruva all_targets needed_packages)
set(used_packages "")
set(VEMO_PC_LIBS "")
set(VEMO_PC_DEFINITIONS "")
list(REVERSE all_targets)
foreach(target IN LISTS all_targets)
  list(APPEND used_packages ${vemo_public_packages_${target}} ${vemo_private_packages_${target}})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    string(APPEND VEMO_PC_LIBS " -l${target}")
  endif()
  get_target_property(definitions ${target} INTERFACE_COMPILE_DEFINITIONS)
  foreach(definition IN LISTS definitions)
    if(definition)
      string(APPEND VEMO_PC_DEFINITIONS " -D${definition}")
    endif()
  endforeach()
endforeach()
foreach(definition IN LISTS VEMO_ASIO_CONFIGURATION)
  string(APPEND VEMO_PC_DEFINITIONS " -D${definition}")
endforeach()
set(VEMO_PC_REQUIRES "")
set(VEMO_PC_REQUIRES_PRIVATE "")
set(VEMO_PC_SYSTEM_LIBS "")
set(VEMO_PC_SYSTEM_LIBS_PRIVATE "")
foreach(package IN LISTS VEMO_PACKAGES)
  if(package IN_LIST needed_packages)
    list(APPEND VEMO_PC_REQUIRES ${VEMO_PACKAGE_${package}_PC})
    list(APPEND VEMO_PC_SYSTEM_LIBS ${VEMO_PACKAGE_${package}_PC_LIBS})
  elseif(package IN_LIST used_packages)
    list(APPEND VEMO_PC_REQUIRES_PRIVATE ${VEMO_PACKAGE_${package}_PC})
    list(APPEND VEMO_PC_SYSTEM_LIBS_PRIVATE ${VEMO_PACKAGE_${package}_PC_LIBS})
  endif()
endforeach()
foreach(list IN ITEMS VEMO_PC_REQUIRES VEMO_PC_REQUIRES_PRIVATE VEMO_PC_SYSTEM_LIBS VEMO_PC_SYSTEM_LIBS_PRIVATE)
  list(REMOVE_DUPLICATES ${list})
  list(JOIN ${list} " " ${list})
endforeach()
# From <prefix>/<libdir>/pkgconfig back to <prefix>: one step per component of the library directory, and one more
# (lib/x86_64-linux-gnu under /usr).
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  message(FATAL_ERROR "vemo_ruva installs below its prefix: give CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR "
                      "relative to CMAKE_INSTALL_PREFIX")
endif()
file(RELATIVE_PATH back /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" back ${back})
set(VEMO_PC_PREFIX "\${pcfiledir}/${back}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vemo_ruva.pc.in ${PROJECT_BINARY_DIR}/vemo_ruva.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vemo_ruva.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
