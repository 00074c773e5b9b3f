# The two starter books, packed from their sources into <build>/bin/assets/books/ at build time.
# Included from the top-level CMakeLists.txt (and by the tests that need the books).
include_guard(GLOBAL)

set(_books_dir ${CMAKE_CURRENT_LIST_DIR})

include(${_books_dir}/../../tools/epubzip/epubzip.cmake)

add_executable(starter_book_packer ${_books_dir}/tools/StarterBookPacker.cpp)
target_link_libraries(starter_book_packer PRIVATE Qt6::Gui Qt6::Svg epub_zip)

# Files every starter book carries (its style sheet) live once, in shared/epub.
file(GLOB_RECURSE _shared_sources CONFIGURE_DEPENDS ${_books_dir}/shared/epub/*)
set(_starter_books)
foreach(book caigentan yujian_weizhi_de_ziji)
  file(GLOB_RECURSE _book_sources CONFIGURE_DEPENDS ${_books_dir}/${book}/epub/*)
  set(_out ${CMAKE_BINARY_DIR}/bin/assets/books/${book}.epub)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND starter_book_packer ${_books_dir}/${book}/epub ${_out} ${_books_dir}/shared/epub
    DEPENDS starter_book_packer ${_book_sources} ${_shared_sources}
    COMMENT "Packing starter book ${book}.epub"
    VERBATIM)
  list(APPEND _starter_books ${_out})
endforeach()
add_custom_target(starter_books ALL DEPENDS ${_starter_books})
