# Runs the web interface's production build into OUT_DIR; called by the build (EmbedUi.cmake)
# as `cmake -DNPM=... -DUI_DIR=... -DOUT_DIR=... -P BuildUi.cmake`.

if(NOT EXISTS ${UI_DIR}/node_modules/.bin/vite)
  message(FATAL_ERROR
    "The web interface's npm packages are not installed (${UI_DIR}/node_modules). "
    "Run scripts/install-deps, which installs them from ui/package-lock.json.")
endif()

execute_process(
  COMMAND ${NPM} run --silent build -- --outDir ${OUT_DIR} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The web interface did not build (npm run build: ${result}).")
endif()
if(NOT EXISTS ${OUT_DIR}/index.html)
  message(FATAL_ERROR "The web interface's build wrote no ${OUT_DIR}/index.html.")
endif()
