# Compiles the built-in sound recordings (data/sounds, made by scripts/make-sounds and checked in)
# and the sound library's manifest into the library quillbay_embedded_sounds, which
# quillbay_core links. Each list file names its table's files in table order; a changed list
# configures again, a changed recording embeds again.

set(QB_SOUNDS_DIR ${CMAKE_SOURCE_DIR}/data/sounds)
set(QB_SOUNDS_EMBED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_sounds.cpp)
set(QB_SOUND_TABLES
  sfx_recording_table=effects/order.txt
  foley_recording_table=foley/order.txt
  foley_manifest_table=foley/manifest.txt)

set(QB_SOUND_TABLE_ARGS "")
set(QB_SOUND_FILES "")
foreach(table ${QB_SOUND_TABLES})
  string(REGEX REPLACE "^[^=]*=" "" list ${table})
  string(REGEX REPLACE "=.*$" "" name ${table})
  set(list_file ${QB_SOUNDS_DIR}/${list})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  get_filename_component(list_dir ${list_file} DIRECTORY)
  file(STRINGS ${list_file} entries)
  foreach(entry ${entries})
    list(APPEND QB_SOUND_FILES ${list_dir}/${entry})
  endforeach()
  list(APPEND QB_SOUND_FILES ${list_file})
  list(APPEND QB_SOUND_TABLE_ARGS ${name}=${list_file})
endforeach()

add_custom_command(
  OUTPUT ${QB_SOUNDS_EMBED_CPP}
  COMMAND qb_embed_gen --named ${QB_SOUNDS_EMBED_CPP} sound/recordings.hpp qb::sound::detail ${QB_SOUND_TABLE_ARGS}
  DEPENDS qb_embed_gen ${QB_SOUND_FILES}
  COMMENT "Embedding the built-in sound recordings"
  VERBATIM)

# Its own library without the core's precompiled header or unity batches: one large generated
# file that only a change of the recordings touches.
add_library(quillbay_embedded_sounds STATIC ${QB_SOUNDS_EMBED_CPP})
target_include_directories(quillbay_embedded_sounds PRIVATE ${CMAKE_SOURCE_DIR}/src)
# Each recording is one string literal, far beyond the length C++ promises every compiler takes;
# GCC and Clang take them, and only Clang says so under -Wpedantic.
target_compile_options(quillbay_embedded_sounds PRIVATE $<$<CXX_COMPILER_ID:Clang>:-Wno-overlength-strings>)
target_link_libraries(quillbay_core PUBLIC quillbay_embedded_sounds)
