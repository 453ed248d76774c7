# tivra_build_paths(<target> <NAME>=<path>...)
# Gives a target's code paths of this checkout (a <path> may hold generator
# expressions) under the names a definition NAME="path" would, but from a
# small source of the target's own. A path written into a definition is
# part of the compiler cache's key of every object of the target, so another
# checkout of the same commit (another folder, a fresh clone) would find none
# of them in the cache; this way only the small source is compiled again.
# NAME then names a `const char[]` instead of a string literal.
#
# A target may be given paths more than once; each call writes a pair of
# files of its own.
function(tivra_build_paths target)
  get_target_property(calls ${target} TIVRA_BUILD_PATHS_CALLS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_target_properties(${target} PROPERTIES TIVRA_BUILD_PATHS_CALLS ${calls})
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_build_paths")
  set(stem "${target}_build_paths_${calls}")
  set(header_name "${stem}.hpp")
  set(header "// Generated: the paths of this checkout that ${target} uses.\n#pragma once\n")
  set(source "// Generated: the paths of this checkout that ${target} uses.\n")
  foreach(definition IN LISTS ARGN)
    if(NOT definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
      message(FATAL_ERROR "tivra_build_paths(${target}): not NAME=path: ${definition}")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(value "${CMAKE_MATCH_2}")
    string(APPEND header "namespace tivra_build_paths {\nextern const char ${name}[];\n}\n"
                         "#define ${name} ::tivra_build_paths::${name}\n")
    # The header, forced into this source too, makes the name qualified.
    string(APPEND source "const char ${name}[] = R\"tivra_path(${value})tivra_path\";\n")
  endforeach()
  file(GENERATE OUTPUT "${dir}/${header_name}" CONTENT "${header}")
  file(GENERATE OUTPUT "${dir}/${stem}.cpp" CONTENT "${source}")
  target_sources(${target} PRIVATE "${dir}/${stem}.cpp")
  set_source_files_properties("${dir}/${stem}.cpp" TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON GENERATED ON)
  target_include_directories(${target} PRIVATE "${dir}")
  # By name, found through the include folder above: an absolute path here
  # would be part of the cache key again.
  target_compile_options(${target} PRIVATE "SHELL:-include ${header_name}")
endfunction()
