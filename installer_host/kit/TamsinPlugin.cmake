# Plug-in bundles of the installer.
#
#   tamsin_add_plugin(<Name> PRINCIPAL <class>
#                     SOURCES <file>...
#                     [RESOURCES <file-or-folder>[=<name in Resources>]...]
#                     [LIBS <library>...]
#                     [IDENTIFIER <bundle id>]    default com.velmora.<Name>
#                     [VERSION <x.y.z>]           default 1.0.0
#                     [TEST_ONLY])
#
# builds the bundle <Name>.plugin:
#   Contents/Info.plist           CFBundleExecutable, NSPrincipalClass, CFBundleIdentifier, ...
#   Contents/MacOS/<Name>.so      the sources as a module (hidden visibility; no moc: see
#                                 tamsinkit),
#                                 linked with libtamsinkit and Qt 6 Widgets
#   Contents/Resources/...        each RESOURCES file (or a folder's contents, e.g. en.lproj)
#
# The library's sources define the entry with TAMSIN_PLUGIN(<class>)
# (installer_host/kit/Plugin.h). Platform layers (vf::plist, vf::paths,
# vf::http, ...) come from libtamsinkit: do not link the Vf* libraries again.
#
# A product bundle is built into the staged Tamsin.app of the build tree
# (${TAMSIN_APP_BUILD_DIR}/Contents/Plugins) and installed into
# Tamsin.app/Contents/Plugins by `cmake --install`; a TEST_ONLY bundle is
# built into ${TAMSIN_TEST_PLUGINS_DIR} (only with VF_TESTS) and never
# installed. The library target is <Name>Plugin; the bundle's folder is in
# its TAMSIN_BUNDLE_DIR property.
set(TAMSIN_KIT_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "Folder of the plug-in bundle templates")

function(tamsin_add_plugin name)
  cmake_parse_arguments(P "TEST_ONLY" "PRINCIPAL;IDENTIFIER;VERSION" "SOURCES;RESOURCES;LIBS" ${ARGN})
  if(NOT P_PRINCIPAL OR NOT P_SOURCES)
    message(FATAL_ERROR "tamsin_add_plugin(${name}): PRINCIPAL and SOURCES are required")
  endif()
  if(P_TEST_ONLY AND NOT VF_TESTS)
    return()
  endif()
  if(P_TEST_ONLY)
    set(bundle ${TAMSIN_TEST_PLUGINS_DIR}/${name}.plugin)
  else()
    set(bundle ${TAMSIN_APP_BUILD_DIR}/Contents/Plugins/${name}.plugin)
  endif()
  if(NOT P_IDENTIFIER)
    set(P_IDENTIFIER com.velmora.${name})
  endif()
  if(NOT P_VERSION)
    set(P_VERSION 1.0.0)
  endif()

  set(target ${name}Plugin)
  add_library(${target} MODULE ${P_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    PREFIX ""
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/MacOS
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/../../../../Frameworks"
    TAMSIN_BUNDLE_DIR ${bundle})
  target_link_libraries(${target} PRIVATE tamsinkit Qt6::Widgets ${P_LIBS})
  set_property(GLOBAL APPEND PROPERTY TAMSIN_PLUGIN_TARGETS ${target})

  set(TAMSIN_PLUGIN_EXECUTABLE ${name}.so)
  set(TAMSIN_PLUGIN_IDENTIFIER ${P_IDENTIFIER})
  set(TAMSIN_PLUGIN_NAME ${name})
  set(TAMSIN_PLUGIN_VERSION ${P_VERSION})
  set(TAMSIN_PLUGIN_PRINCIPAL ${P_PRINCIPAL})
  configure_file(${TAMSIN_KIT_DIR}/PluginInfo.plist.in ${bundle}/Contents/Info.plist @ONLY)

  tamsin_copy_resources(${target} ${bundle}/Contents/Resources ${P_RESOURCES})

  if(NOT P_TEST_ONLY)
    install(DIRECTORY ${bundle} DESTINATION ${TAMSIN_APP_INSTALL_DIR}/Contents/Plugins
            USE_SOURCE_PERMISSIONS COMPONENT tamsin)
  endif()
endfunction()

# tamsin_copy_resources(<target> <destination folder> <file-or-folder>[=<name>]...)
# Copies resources into a bundle's folder whenever they change; <target>
# depends on the copies.
function(tamsin_copy_resources target destination)
  set(outputs "")
  foreach(item IN LISTS ARGN)
    set(rename "")
    if(item MATCHES "^(.*)=([^=/]+)$")
      set(item ${CMAKE_MATCH_1})
      set(rename ${CMAKE_MATCH_2})
    endif()
    if(NOT IS_ABSOLUTE ${item})
      set(item ${CMAKE_CURRENT_SOURCE_DIR}/${item})
    endif()
    if(IS_DIRECTORY ${item})
      get_filename_component(folder ${item} NAME)
      if(rename)
        set(folder ${rename})
      endif()
      file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${item} ${item}/*)
      foreach(file IN LISTS files)
        set(out ${destination}/${folder}/${file})
        add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E copy ${item}/${file} ${out}
                           DEPENDS ${item}/${file} VERBATIM)
        list(APPEND outputs ${out})
      endforeach()
    else()
      get_filename_component(file ${item} NAME)
      if(rename)
        set(file ${rename})
      endif()
      set(out ${destination}/${file})
      add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E copy ${item} ${out}
                         DEPENDS ${item} VERBATIM)
      list(APPEND outputs ${out})
    endif()
  endforeach()
  if(outputs)
    add_custom_target(${target}_resources ALL DEPENDS ${outputs})
    add_dependencies(${target} ${target}_resources)
  endif()
endfunction()
