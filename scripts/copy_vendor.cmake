# Copies the front-end libraries that the set-up installed with npm into the
# program's static folder. A missing one stops the build: the page would
# load without it and show empty chart cards.
set(VENDOR_FILES
  "node_modules/chart.js/dist/chart.umd.js|vendor/chart.umd.js")
set(missing "")
foreach(entry ${VENDOR_FILES})
  string(REPLACE "|" ";" parts ${entry})
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(EXISTS ${SRC}/${from})
    get_filename_component(todir ${DST}/${to} DIRECTORY)
    file(MAKE_DIRECTORY ${todir})
    file(COPY_FILE ${SRC}/${from} ${DST}/${to})
  else()
    list(APPEND missing ${from})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " names)
  message(FATAL_ERROR "The page's vendored files are missing: ${names}. "
                      "Install the npm packages with `bash scripts/setup.sh` (or `npm install`) and build again.")
endif()
