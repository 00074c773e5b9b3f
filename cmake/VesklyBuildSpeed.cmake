# What keeps a clean build short on a small machine.
#
# Debug information: line tables only (-g1) in RelWithDebInfo builds. Crash reports and sanitizer
# traces keep their files and lines; full variable information made every object three times larger
# and every link slower. -DVESKLY_LINE_TABLES_ONLY=OFF keeps the full information.
#
# Linker: lld when the compiler can use it; the default linker spent most of a link on debug
# information.
#
# Precompiled headers: every target includes the same Qt, QCoro and JSON headers, and parsing them
# was about a third of each file's compile time. veskly_precompile(<target> core|widgets|executable) gives a
# target the headers of its layer; libraries make their own (position-independent code), every test
# and benchmark reuses one made for executables.
include(CheckLinkerFlag)

option(VESKLY_LINE_TABLES_ONLY "Debug information of RelWithDebInfo builds: line tables only" ON)
if(VESKLY_LINE_TABLES_ONLY)
  # After the configuration's own -g, so this one counts.
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

option(VESKLY_USE_LLD "Link with lld when it is there" ON)
if(VESKLY_USE_LLD)
  check_linker_flag(CXX "-fuse-ld=lld" VESKLY_HAS_LLD)
  if(VESKLY_HAS_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

option(VESKLY_PRECOMPILED_HEADERS "Precompile the headers every file includes" ON)
if(VESKLY_PRECOMPILED_HEADERS)
  # A header that cannot be used is parsed again in every file: say so. ccache's preprocessor mode
  # needs the header named in its output.
  add_compile_options(-Winvalid-pch)
  if(CCACHE_PROGRAM)
    add_compile_options(-fpch-preprocess)
  endif()
endif()

set(VESKLY_PCH_CORE
  <algorithm> <functional> <memory> <optional> <stdexcept> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QPointer>
  <QRegularExpression> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
  <qcoro/qcorotask.h> <nlohmann/json.hpp>)
set(VESKLY_PCH_WIDGETS ${VESKLY_PCH_CORE}
  <QApplication> <QColor> <QHBoxLayout> <QImage> <QLabel> <QLineEdit> <QMouseEvent> <QPainter>
  <QPainterPath> <QPushButton> <QScrollArea> <QToolButton> <QVBoxLayout> <QWidget>)
# Not QtTest: its main macro reads the test's own folder from a definition that differs from test to
# test, and a header made with another value is not used.
set(VESKLY_PCH_EXECUTABLES ${VESKLY_PCH_WIDGETS} <QTemporaryDir>)

# Tests, tools and benchmarks are thin code over the libraries, which keep the full optimisation:
# optimised lightly they compile about a tenth faster, and what they measure or check runs in the
# libraries. Their precompiled headers are made the same way, or they would not be used.
# They are also built and linked without debug information: each of some 200 executables carried
# its own copy of the libraries' line tables, four fifths of its size, and together they filled
# several gigabytes of a small machine's disk. A failing check names its file and line without it;
# sanitizer builds keep the information for their traces.
option(VESKLY_LIGHT_EXECUTABLES "Build tests, tools and benchmarks lightly (-O1, no debug information) in RelWithDebInfo builds" ON)
function(veskly_optimize_lightly target)
  if(VESKLY_LIGHT_EXECUTABLES)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
    if(NOT VESKLY_SANITIZE)
      target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g0>)
      target_link_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:LINKER:--strip-debug>)
    endif()
  endif()
endfunction()

if(VESKLY_PRECOMPILED_HEADERS)
  # Headers made for executables (tests, tools, benchmarks), which are position-independent
  # executables that a library's header cannot serve: one for those with widgets, one for the rest
  # (a header made with the widgets' definitions is refused where they are missing).
  add_executable(veskly_pch_executables EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/precompiled_main.cpp)
  target_link_libraries(veskly_pch_executables PRIVATE
    Qt6::Gui Qt6::Network Qt6::DBus QCoro6::Core nlohmann_json::nlohmann_json)
  target_precompile_headers(veskly_pch_executables PRIVATE ${VESKLY_PCH_CORE})
  add_executable(veskly_pch_widget_executables EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/precompiled_main.cpp)
  target_link_libraries(veskly_pch_widget_executables PRIVATE
    Qt6::Widgets Qt6::Network Qt6::DBus QCoro6::Core nlohmann_json::nlohmann_json)
  target_precompile_headers(veskly_pch_widget_executables PRIVATE ${VESKLY_PCH_EXECUTABLES})
  foreach(donor veskly_pch_executables veskly_pch_widget_executables)
    veskly_optimize_lightly(${donor})
  endforeach()
endif()

function(veskly_precompile target layer)
  if(NOT VESKLY_PRECOMPILED_HEADERS)
    return()
  endif()
  if(layer STREQUAL "executable")
    veskly_optimize_lightly(${target})
    _veskly_reaches_widgets(${target} widgets)
    if(widgets)
      target_precompile_headers(${target} REUSE_FROM veskly_pch_widget_executables)
    else()
      target_precompile_headers(${target} REUSE_FROM veskly_pch_executables)
    endif()
    # A test or tool includes its classes' meta-object code in its own file, so the file moc's
    # collection makes for it is empty; loading the header for it took seconds of every clean build's
    # step for each of some 200 executables.
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      get_target_property(bindir ${target} BINARY_DIR)
      set_source_files_properties(${bindir}/${target}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  elseif(layer STREQUAL "widgets")
    target_precompile_headers(${target} PRIVATE ${VESKLY_PCH_WIDGETS})
  else()
    target_precompile_headers(${target} PRIVATE ${VESKLY_PCH_CORE})
  endif()
endfunction()

# Whether Qt Widgets is among what a target links, directly or through the libraries it links.
function(_veskly_reaches_widgets target out)
  set(todo ${target})
  set(seen)
  set(found OFF)
  while(todo AND NOT found)
    list(POP_FRONT todo current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(alias ${current} ALIASED_TARGET)
    if(alias)
      set(current ${alias})
    endif()
    if(current MATCHES "^Qt6?::Widgets$")
      set(found ON)
      break()
    endif()
    get_target_property(type ${current} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET ${link})
        list(APPEND todo ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The executables' header for every executable of a folder and its subfolders that has none yet.
function(veskly_precompile_folder dir)
  if(NOT VESKLY_PRECOMPILED_HEADERS)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(type STREQUAL "EXECUTABLE" AND NOT own AND NOT reused)
      veskly_precompile(${target} executable)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    veskly_precompile_folder(${sub})
  endforeach()
endfunction()
