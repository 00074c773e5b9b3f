# veskly_add_test(<name> SOURCES <files…> [LIBS <targets…>] [ENV <VAR=value…>] [DISPLAY|DESKTOP] [KEYRING]
#                 [ALONE] [TIMEOUT <s>])
#
# Every test runs through tests/support/run-test.sh, which gives it a fresh HOME and XDG folders,
# the offscreen platform (or Xvfb with GLX: DISPLAY for the web engine without its GPU features,
# DESKTOP for the real program as a desktop runs it), and with KEYRING a private D-Bus session with
# an unlocked keyring so the real Secret Service answers. ALONE runs the test with no other test beside
# it: every test that drives the real program with real input is ALONE, as one user at one desktop.
# A test that reaches past this machine fails (see run-test.sh).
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
  add_dependencies(${name} veskly_outside_guard)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "VESKLY_SOURCE_DIR=${CMAKE_SOURCE_DIR};VESKLY_BINARY_DIR=${CMAKE_BINARY_DIR};VESKLY_OUTSIDE_GUARD=$<TARGET_FILE:veskly_outside_guard>;${T_ENV}")
  if(T_ALONE)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# veskly_add_subfolders()
#
# Adds every folder below the current one that has a CMakeLists.txt: the test tree mirrors src/, one
# folder per folder of code, and each benchmark has its folder.
function(veskly_add_subfolders)
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# veskly_add_tool(<name> <sources…>)
#
# A program of the test tree that is no test (screenshot tools): built with everything else only when
# VESKLY_BUILD_TOOLS is on.
function(veskly_add_tool name)
  add_executable(${name} ${ARGN})
  if(NOT VESKLY_BUILD_TOOLS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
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
  veskly_add_tool(${tool} ${sources})
  target_link_libraries(${tool} PRIVATE ${libs})
  target_compile_definitions(${tool} PRIVATE VESKLY_SCREENSHOT_TOOL)
  foreach(assets starter_books reader_assets)
    if(TARGET ${assets})
      add_dependencies(${tool} ${assets})
    endif()
  endforeach()
endfunction()

# veskly_add_program_test(<name> SOURCES <files…> [LIBS <targets…>] [ASSETS <targets…>] [DISPLAY|DESKTOP]
#                         [KEYRING] [TIMEOUT <s>])
#
# A test of the real program (the veskly binary, named to the test as VESKLY_BIN) driven with real
# input through tests/support/RealProgram; always ALONE. ASSETS: asset targets the run needs built.
function(veskly_add_program_test name)
  cmake_parse_arguments(P "DISPLAY;DESKTOP;KEYRING" "TIMEOUT" "SOURCES;LIBS;ASSETS" ${ARGN})
  set(flags ALONE)
  foreach(flag DISPLAY DESKTOP KEYRING)
    if(P_${flag})
      list(APPEND flags ${flag})
    endif()
  endforeach()
  if(P_TIMEOUT)
    list(APPEND flags TIMEOUT ${P_TIMEOUT})
  endif()
  veskly_add_test(${name} SOURCES ${P_SOURCES} LIBS ${P_LIBS} ${flags})
  add_dependencies(${name} veskly App)
  foreach(assets ${P_ASSETS})
    if(TARGET ${assets})
      add_dependencies(${name} ${assets})
    endif()
  endforeach()
  target_compile_definitions(${name} PRIVATE VESKLY_BIN="$<TARGET_FILE:veskly>")
endfunction()
