# A failed check names its source file relative to the repository, not the build machine's
# folders (src/core/assert_hook.cpp refuses to build otherwise). The compiler sees the
# sources by absolute path, or relative to the build folder when that lies inside the
# repository; both prefixes are mapped out of __FILE__.
function(korvi_map_source_root root)
  add_compile_options(-fmacro-prefix-map=${root}/=)
  file(RELATIVE_PATH fromBuild ${CMAKE_BINARY_DIR} ${root})
  string(REGEX REPLACE "/$" "" fromBuild "${fromBuild}")
  if(fromBuild)
    add_compile_options(-fmacro-prefix-map=${fromBuild}/=)
  endif()
endfunction()
