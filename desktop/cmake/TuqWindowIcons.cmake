# tuq_window_icons(<target> <svg>)
#
# Renders the product mark <svg> into the window icons the configuration names
# (icons/32x32.png, icons/128x128.png, icons/128x128@2x.png) with rsvg-convert at
# build time, so the picture has one source, and compiles them into the static
# library <target>, which defines tuq::desktop::window_icons(). Without the
# mark (a tree without ui/) the list is empty and the window has no icon.
function(tuq_window_icons target svg)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
  set(pngs "")
  set(sizes "")
  if(EXISTS ${svg})
    find_program(TUQ_RSVG_CONVERT rsvg-convert REQUIRED)
    set(sizes "32x32:32" "128x128:128" "128x128@2x:256")
  endif()
  foreach(entry IN LISTS sizes)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 pixels)
    set(png ${dir}/${name}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${TUQ_RSVG_CONVERT} --width ${pixels} --height ${pixels} --keep-aspect-ratio
              --output ${png} ${svg}
      DEPENDS ${svg}
      COMMENT "Rendering the window icon ${name}.png"
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DFILES=${pngs}"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_window_icons.cmake
    DEPENDS ${pngs} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_window_icons.cmake
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/c_byte_array.cmake
    COMMENT "Embedding the window icons"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src)
  target_compile_options(${target} PRIVATE -Wno-overlength-strings)
endfunction()
