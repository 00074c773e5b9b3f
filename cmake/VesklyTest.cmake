# veskly_add_test(<name> SOURCES <files…> [LIBS <targets…>] [ENV <VAR=value…>] [DISPLAY|DESKTOP] [KEYRING]
#                 [ALONE] [TIMEOUT <s>])
#
# Every test runs through tests/support/run-test.sh, which gives it a fresh HOME and XDG folders,
# the offscreen platform (or Xvfb with GLX: DISPLAY for the web engine without its GPU features,
# DESKTOP for the real program as a desktop runs it), and with KEYRING a private D-Bus session with
# an unlocked keyring so the real Secret Service answers. ALONE runs the test with no other test beside
# it: real programs that are typed into through a file dialog or a long form need a machine that
# keeps up with the keys.
function(veskly_add_test name)
  cmake_parse_arguments(T "DISPLAY;DESKTOP;KEYRING;ALONE" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test veskly_test_support ${T_LIBS})
  # PDF imports read the file in the helper beside the test.
  if(TARGET veskly-pdf-check)
    add_dependencies(${name} veskly-pdf-check)
  endif()
  set(mode "offscreen")
  if(T_DISPLAY)
    set(mode "display")
  elseif(T_DESKTOP)
    set(mode "desktop")
  endif()
  set(keyring "0")
  if(T_KEYRING)
    set(keyring "1")
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run-test.sh ${mode} ${keyring} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "VESKLY_SOURCE_DIR=${CMAKE_SOURCE_DIR};VESKLY_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
  if(T_ALONE)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# veskly_add_screenshot_tool(<tool> TEST <test>)
#
# Builds the picture-taking slots of a test file (those under VESKLY_SCREENSHOT_TOOL, see
# tests/support/ScreenshotTool.h) as a tool of their own in bin/, with the test's sources, libraries
# and assets; the test itself is built without them. Run: <tool> <output folder>.
function(veskly_add_screenshot_tool tool)
  cmake_parse_arguments(S "" "TEST" "" ${ARGN})
  get_target_property(sources ${S_TEST} SOURCES)
  get_target_property(libs ${S_TEST} LINK_LIBRARIES)
  add_executable(${tool} ${sources})
  target_link_libraries(${tool} PRIVATE ${libs})
  target_compile_definitions(${tool} PRIVATE VESKLY_SCREENSHOT_TOOL)
  foreach(assets starter_books reader_assets)
    if(TARGET ${assets})
      add_dependencies(${tool} ${assets})
    endif()
  endforeach()
endfunction()
