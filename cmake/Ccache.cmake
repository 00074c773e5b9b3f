# Compiles through ccache where it is installed. Included before project(), so it holds for the
# compilers project() finds.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The precompiled headers are cached too once ccache overlooks their time macros and definitions.
  set(launcher sh ${CMAKE_CURRENT_LIST_DIR}/compiler-launcher.sh ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
