# tuq_page_files(<target> <dir>)
#
# Compiles the page files at the top of <dir> (html, js, css, svg, png, ico,
# json, woff2) into the static library <target>, which defines
# tuq::desktop::page_files(). The generated source is rebuilt when a file
# changes; a file added or removed is picked up at the next configure.
function(tuq_page_files target dir)
  file(GLOB files CONFIGURE_DEPENDS
       ${dir}/*.html ${dir}/*.js ${dir}/*.css ${dir}/*.svg ${dir}/*.png ${dir}/*.ico
       ${dir}/*.json ${dir}/*.woff2)
  list(FILTER files EXCLUDE REGEX "/package(-lock)?\\.json$")
  list(SORT files)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DFILES=${files}"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_page_files.cmake
    DEPENDS ${files} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_page_files.cmake
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/c_byte_array.cmake
    COMMENT "Embedding the page files of ${dir}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src)
  target_compile_options(${target} PRIVATE -Wno-overlength-strings)
endfunction()
