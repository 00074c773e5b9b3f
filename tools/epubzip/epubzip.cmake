# The one libzip writer of EPUB and ZIP files: the tests' book fixtures and the starter-book packer
# link it. Included wherever a target needs it.
include_guard(GLOBAL)

add_library(epub_zip STATIC ${CMAKE_CURRENT_LIST_DIR}/ZipWriter.cpp ${CMAKE_CURRENT_LIST_DIR}/ZipWriter.h)
target_include_directories(epub_zip PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(epub_zip PUBLIC Qt6::Core PRIVATE PkgConfig::LIBZIP)
