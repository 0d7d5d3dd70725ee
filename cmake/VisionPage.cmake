# Puts the vision page of the AI edit (vision/, plain scripts without a build step) with the two
# MediaPipe solution packages it loads into the folder `vision` beside the program, where the
# program looks for it, and compiles the manifest of the files it loads (their sizes and SHA-256)
# into the library quillbay_vision_manifest, which quillbay_core links. The packages come from
# vision/package-lock.json (scripts/install-deps).

set(QB_VISION_SRC ${CMAKE_SOURCE_DIR}/vision)
set(QB_VISION_OUT ${CMAKE_BINARY_DIR}/vision)
set(QB_VISION_PACKAGES face_detection selfie_segmentation)
set(QB_VISION_MANIFEST_CPP ${CMAKE_BINARY_DIR}/generated/vision_manifest.cpp)

set(QB_VISION_INPUTS ${QB_VISION_SRC}/vision.html ${QB_VISION_SRC}/vision.js ${QB_VISION_SRC}/package-lock.json)
set(QB_VISION_COPIES
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QB_VISION_OUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QB_VISION_OUT}/mediapipe
  COMMAND ${CMAKE_COMMAND} -E copy ${QB_VISION_SRC}/vision.html ${QB_VISION_SRC}/vision.js ${QB_VISION_OUT})
foreach(package ${QB_VISION_PACKAGES})
  set(from ${QB_VISION_SRC}/node_modules/@mediapipe/${package})
  if(NOT EXISTS ${from}/package.json)
    message(FATAL_ERROR "The vision page needs @mediapipe/${package} (scripts/install-deps installs it from "
      "vision/package-lock.json).")
  endif()
  list(APPEND QB_VISION_COPIES COMMAND ${CMAKE_COMMAND} -E copy_directory ${from} ${QB_VISION_OUT}/mediapipe/${package})
  list(APPEND QB_VISION_INPUTS ${from}/package.json)
endforeach()

add_custom_command(
  OUTPUT ${QB_VISION_OUT}/vision.html ${QB_VISION_MANIFEST_CPP}
  ${QB_VISION_COPIES}
  # Every file the page or its solutions read; the packages' documentation, type declarations
  # and the full-range face model, which nothing loads, are left out.
  COMMAND ${CMAKE_COMMAND} -DDIR=${QB_VISION_OUT} -DOUT=${QB_VISION_MANIFEST_CPP} "-DWHAT=the vision page"
    -DHEADER=autoedit/vision_manifest.hpp -DNAMESPACE=qb::autoedit -DTYPE=VisionFile
    -DFUNCTION=vision_page_manifest -DSIZES=ON
    "-DEXCLUDE=(^|/)(README\\.md|index\\.d\\.ts|package\\.json)$;^mediapipe/face_detection/face_detection_full"
    -P ${CMAKE_SOURCE_DIR}/cmake/FileManifest.cmake
  DEPENDS ${QB_VISION_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/FileManifest.cmake
  COMMENT "Putting the vision page beside the program"
  VERBATIM)
add_custom_target(quillbay_vision_page ALL DEPENDS ${QB_VISION_OUT}/vision.html)

# Its own small library without the core's precompiled header or unity batches.
add_library(quillbay_vision_manifest STATIC ${QB_VISION_MANIFEST_CPP})
target_include_directories(quillbay_vision_manifest PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(quillbay_core PUBLIC quillbay_vision_manifest)
