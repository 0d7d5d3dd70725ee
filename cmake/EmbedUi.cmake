# Builds the web interface with npm and compiles its output into the library
# quillbay_embedded_ui, which quillbay_core links. The interface is rebuilt whenever one of its
# sources changes, so a plain `cmake --build` always embeds the current page.

find_program(QB_NODE node)
find_program(QB_NPM npm)
if(NOT QB_NODE OR NOT QB_NPM)
  message(FATAL_ERROR
    "The web interface is built with Node.js and npm, and they were not found on PATH. "
    "Run scripts/install-deps (Debian packages nodejs and npm), then configure again.")
endif()
execute_process(COMMAND ${QB_NODE} --version OUTPUT_VARIABLE QB_NODE_VERSION
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE QB_NODE_RESULT)
string(REGEX REPLACE "^v" "" QB_NODE_VERSION "${QB_NODE_VERSION}")
if(NOT QB_NODE_RESULT EQUAL 0 OR QB_NODE_VERSION VERSION_LESS 20.19)
  message(FATAL_ERROR
    "The web interface's build tools need Node.js 20.19 or newer; ${QB_NODE} is "
    "'${QB_NODE_VERSION}'.")
endif()

set(QB_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
# The page is built into the build folder, so that build folders of different configurations
# never share or race on one output.
set(QB_UI_DIST ${CMAKE_BINARY_DIR}/ui/dist)
set(QB_UI_EMBED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_ui_files.cpp)

file(GLOB_RECURSE QB_UI_INPUTS CONFIGURE_DEPENDS
  ${QB_UI_DIR}/src/* ${QB_UI_DIR}/public/*)
# Tests do not reach the built page.
list(FILTER QB_UI_INPUTS EXCLUDE REGEX "\\.test\\.[cm]?[jt]sx?$")
list(APPEND QB_UI_INPUTS
  ${QB_UI_DIR}/index.html ${QB_UI_DIR}/package.json ${QB_UI_DIR}/package-lock.json
  ${QB_UI_DIR}/tsconfig.json ${QB_UI_DIR}/vite.config.ts)

add_custom_command(
  OUTPUT ${QB_UI_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -DNPM=${QB_NPM} -DUI_DIR=${QB_UI_DIR} -DOUT_DIR=${QB_UI_DIST}
    -P ${CMAKE_SOURCE_DIR}/cmake/BuildUi.cmake
  DEPENDS ${QB_UI_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/BuildUi.cmake
  COMMENT "Building the web interface"
  VERBATIM)

add_executable(qb_embed_gen ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cpp)

add_custom_command(
  OUTPUT ${QB_UI_EMBED_CPP}
  COMMAND qb_embed_gen ${QB_UI_DIST} ${QB_UI_EMBED_CPP}
  DEPENDS qb_embed_gen ${QB_UI_DIST}/index.html
  COMMENT "Embedding the web interface"
  VERBATIM)

# Its own library without the core's precompiled header or unity batches: one large generated
# file that only a page rebuild touches.
add_library(quillbay_embedded_ui STATIC ${QB_UI_EMBED_CPP})
target_include_directories(quillbay_embedded_ui PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The bundle's files are string literals far beyond the length C++ promises every compiler takes;
# GCC and Clang take them, and only Clang says so under -Wpedantic.
target_compile_options(quillbay_embedded_ui PRIVATE $<$<CXX_COMPILER_ID:Clang>:-Wno-overlength-strings>)
target_link_libraries(quillbay_core PUBLIC quillbay_embedded_ui)
