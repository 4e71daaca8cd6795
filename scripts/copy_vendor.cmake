# Copies the front-end libraries that the set-up installed with npm into the
# program's static folder. Missing packages are skipped so that the server
# still builds; the page tests then report what is missing.
set(VENDOR_FILES
  "node_modules/chart.js/dist/chart.umd.js|vendor/chart.umd.js")
foreach(entry ${VENDOR_FILES})
  string(REPLACE "|" ";" parts ${entry})
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(EXISTS ${SRC}/${from})
    get_filename_component(todir ${DST}/${to} DIRECTORY)
    file(MAKE_DIRECTORY ${todir})
    file(COPY_FILE ${SRC}/${from} ${DST}/${to})
  endif()
endforeach()
