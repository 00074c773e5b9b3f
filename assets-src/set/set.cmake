# The changelog each build ships for its own version ("set/v<version>.json"), copied into
# <build>/bin/assets/set/ at build time. Included from the top-level CMakeLists.txt.
include_guard(GLOBAL)

file(GLOB _changelog_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/v*.json)
set(_changelog_outputs)
foreach(_src IN LISTS _changelog_sources)
  get_filename_component(_name ${_src} NAME)
  set(_out ${CMAKE_BINARY_DIR}/bin/assets/set/${_name})
  add_custom_command(OUTPUT ${_out} COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_src} ${_out} DEPENDS ${_src}
                     COMMENT "Copying changelog ${_name}" VERBATIM)
  list(APPEND _changelog_outputs ${_out})
endforeach()
add_custom_target(changelog_assets ALL DEPENDS ${_changelog_outputs})
