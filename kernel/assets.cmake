# The reader kernel's web assets in <build>/bin/assets/reader: the page, the eight kernel scripts,
# the script libraries from npm (the EPUB library, its zip reader and the MathML typesetter) and the two
# web fonts made from Debian's font packages.
set(VESKLY_KERNEL_DIR ${CMAKE_SOURCE_DIR}/kernel)
set(VESKLY_READER_ASSETS_DIR ${CMAKE_BINARY_DIR}/bin/assets/reader)

find_program(VESKLY_NODE node REQUIRED)
find_program(VESKLY_NPM npm REQUIRED)
# Debian's own interpreter: fontTools and Brotli come from python3-fonttools and python3-brotli.
find_program(VESKLY_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

set(kernel_pages
  index.html kernel.01-core.js kernel.02-content.js kernel.03-pagetable.js kernel.04-rendition.js
  kernel.05-highlights.js kernel.06-turn.js kernel.07-selection.js kernel.08-touch.js)
set(kernel_libs
  ${VESKLY_KERNEL_DIR}/node_modules/jszip/dist/jszip.min.js
  ${VESKLY_KERNEL_DIR}/node_modules/epubjs/dist/epub.min.js
  ${VESKLY_KERNEL_DIR}/node_modules/mathjax/es5/mml-svg.js)

# scripts/build.sh normally runs npm ci first; this covers a plain cmake build.
add_custom_command(
  OUTPUT ${kernel_libs}
  COMMAND ${VESKLY_NPM} ci --no-audit --no-fund
  WORKING_DIRECTORY ${VESKLY_KERNEL_DIR}
  DEPENDS ${VESKLY_KERNEL_DIR}/package-lock.json
  COMMENT "Installing the reader kernel's npm packages")

set(kernel_outputs ${VESKLY_READER_ASSETS_DIR}/jszip.min.js ${VESKLY_READER_ASSETS_DIR}/epub.min.js
  ${VESKLY_READER_ASSETS_DIR}/mathjax-mml-svg.js)
set(kernel_inputs ${kernel_libs} ${VESKLY_KERNEL_DIR}/tools/build.js)
foreach(f IN LISTS kernel_pages)
  list(APPEND kernel_outputs ${VESKLY_READER_ASSETS_DIR}/${f})
  list(APPEND kernel_inputs ${VESKLY_KERNEL_DIR}/${f})
endforeach()
add_custom_command(
  OUTPUT ${kernel_outputs}
  COMMAND ${VESKLY_NODE} ${VESKLY_KERNEL_DIR}/tools/build.js ${VESKLY_READER_ASSETS_DIR}
  DEPENDS ${kernel_inputs}
  COMMENT "Copying the reader kernel")

# Fonts: made again only when their source changes.
set(kernel_fonts)
function(veskly_kernel_font output source face)
  set(out ${VESKLY_READER_ASSETS_DIR}/fonts/${output})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${VESKLY_SYSTEM_PYTHON} ${VESKLY_KERNEL_DIR}/tools/make_font.py ${source} ${face} ${out}
    DEPENDS ${source} ${VESKLY_KERNEL_DIR}/tools/make_font.py
    COMMENT "Making web font ${output}")
  set(kernel_fonts ${kernel_fonts} ${out} PARENT_SCOPE)
endfunction()
veskly_kernel_font(lxgw_wenkai.woff2 /usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Regular.ttf "-")
veskly_kernel_font(source_han_serif.woff2 /usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc "Noto Serif CJK SC")

add_custom_target(reader_assets ALL DEPENDS ${kernel_outputs} ${kernel_fonts})
