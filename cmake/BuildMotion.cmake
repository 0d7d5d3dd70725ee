# Builds the motion component library into OUT_DIR (the folder `motion` beside the program) and
# adds the caption preset fonts at the paths the renderer copies them from. Called by the build
# (MotionLibrary.cmake) as `cmake -DNPM=... -DMOTION_DIR=... -DOUT_DIR=... -P BuildMotion.cmake`.

if(NOT EXISTS ${MOTION_DIR}/node_modules/.bin/vite)
  message(FATAL_ERROR
    "The motion library's npm packages are not installed (${MOTION_DIR}/node_modules). "
    "Run scripts/install-deps, which installs them from motion/package-lock.json.")
endif()

execute_process(
  COMMAND ${NPM} run --silent build -- --outDir ${OUT_DIR} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${MOTION_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The motion library did not build (npm run build: ${result}).")
endif()

# Inter Display comes from Debian's fonts-inter (OpenType outlines; FreeType reads them by their
# content, whatever the name), Playfair Display from its npm package.
set(inter /usr/share/fonts/opentype/inter)
set(playfair ${MOTION_DIR}/node_modules/@expo-google-fonts/playfair-display)
set(fonts
  "${inter}/InterDisplay-Black.otf|vendor/fonts/inter/InterDisplay-Black.ttf"
  "${inter}/InterDisplay-SemiBold.otf|vendor/fonts/inter/InterDisplay-SemiBold.ttf"
  "${inter}/InterDisplay-ExtraBold.otf|vendor/fonts/inter/InterDisplay-ExtraBold.ttf"
  "${playfair}/400Regular/PlayfairDisplay_400Regular.ttf|vendor/fonts/playfairdisplay/Playfair.ttf"
  "${playfair}/400Regular_Italic/PlayfairDisplay_400Regular_Italic.ttf|vendor/fonts/playfairdisplay/PlayfairItalic.ttf")
foreach(pair ${fonts})
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "The motion library needs ${from} (scripts/install-deps installs it).")
  endif()
  get_filename_component(to_dir ${OUT_DIR}/${to} DIRECTORY)
  file(MAKE_DIRECTORY ${to_dir})
  file(COPY_FILE ${from} ${OUT_DIR}/${to})
endforeach()
if(NOT EXISTS ${OUT_DIR}/runtime.html)
  message(FATAL_ERROR "The motion library's build wrote no ${OUT_DIR}/runtime.html.")
endif()
