# Builds the motion component library (motion/, npm and Vite) into the folder `motion` beside
# the program, where the program looks for it, and compiles its manifest into the library
# quillbay_motion_manifest, which quillbay_core links. Needs QB_NPM (EmbedUi.cmake finds it).

set(QB_MOTION_SRC ${CMAKE_SOURCE_DIR}/motion)
set(QB_MOTION_OUT ${CMAKE_BINARY_DIR}/motion)
set(QB_MOTION_MANIFEST_CPP ${CMAKE_BINARY_DIR}/generated/motion_manifest.cpp)

file(GLOB_RECURSE QB_MOTION_INPUTS CONFIGURE_DEPENDS ${QB_MOTION_SRC}/src/* ${QB_MOTION_SRC}/public/*)
list(APPEND QB_MOTION_INPUTS
  ${QB_MOTION_SRC}/package.json ${QB_MOTION_SRC}/package-lock.json ${QB_MOTION_SRC}/vite.config.js)

add_custom_command(
  OUTPUT ${QB_MOTION_OUT}/runtime.html ${QB_MOTION_MANIFEST_CPP}
  COMMAND ${CMAKE_COMMAND} -DNPM=${QB_NPM} -DMOTION_DIR=${QB_MOTION_SRC} -DOUT_DIR=${QB_MOTION_OUT}
    -P ${CMAKE_SOURCE_DIR}/cmake/BuildMotion.cmake
  COMMAND ${CMAKE_COMMAND} -DDIR=${QB_MOTION_OUT} -DOUT=${QB_MOTION_MANIFEST_CPP} "-DWHAT=the built motion library"
    -DHEADER=motion/manifest.hpp -DNAMESPACE=qb::motion -DTYPE=ManifestEntry -DFUNCTION=motion_library_manifest
    -P ${CMAKE_SOURCE_DIR}/cmake/FileManifest.cmake
  DEPENDS ${QB_MOTION_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/BuildMotion.cmake
    ${CMAKE_SOURCE_DIR}/cmake/FileManifest.cmake
  COMMENT "Building the motion component library"
  VERBATIM)

# Its own small library without the core's precompiled header or unity batches.
add_library(quillbay_motion_manifest STATIC ${QB_MOTION_MANIFEST_CPP})
target_include_directories(quillbay_motion_manifest PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(quillbay_core PUBLIC quillbay_motion_manifest)
