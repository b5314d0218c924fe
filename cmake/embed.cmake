# Embeds the front-end into the program: every file under web/ and, under
# vendor/, html2canvas with its licence from node_modules (installed from
# package-lock.json by scripts/setup.sh). A generated source holds the bytes
# and the name → bytes table of server/pages.h; nothing is read from disk at
# run time.
set(VORDA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_gen.cmake)

function(vorda_embed_web target)
  set(root ${PROJECT_SOURCE_DIR})
  set(h2c ${root}/node_modules/html2canvas)
  foreach(f ${h2c}/dist/html2canvas.min.js ${h2c}/LICENSE)
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "${f} is missing: run `npm ci` in ${root} (scripts/setup.sh does it)")
    endif()
  endforeach()

  file(GLOB_RECURSE web RELATIVE ${root}/web CONFIGURE_DEPENDS ${root}/web/*)
  list(SORT web)
  # One line per file: served name, tab, source path.
  set(manifest "")
  set(inputs "")
  foreach(name ${web})
    string(APPEND manifest "${name}\t${root}/web/${name}\n")
    list(APPEND inputs ${root}/web/${name})
  endforeach()
  string(APPEND manifest "vendor/html2canvas.min.js\t${h2c}/dist/html2canvas.min.js\n")
  string(APPEND manifest "vendor/html2canvas.LICENSE.txt\t${h2c}/LICENSE\n")
  list(APPEND inputs ${h2c}/dist/html2canvas.min.js ${h2c}/LICENSE)

  set(dir ${CMAKE_BINARY_DIR}/generated)
  file(CONFIGURE OUTPUT ${dir}/web_files.txt CONTENT "${manifest}")
  add_custom_command(
    OUTPUT ${dir}/web_files.cpp
    COMMAND ${CMAKE_COMMAND} -DLIST=${dir}/web_files.txt -DOUT=${dir}/web_files.cpp -P ${VORDA_EMBED_SCRIPT}
    DEPENDS ${inputs} ${dir}/web_files.txt ${VORDA_EMBED_SCRIPT}
    COMMENT "Embedding the web folder"
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/web_files.cpp)
endfunction()
