# The application's resource folder: `resources/` beside the desktop program.
# The memory server's sources are packed into a gzip tar archive (fixed
# mtime and owner, so the archive only changes when a source does); the
# dependency lock and the launcher are copied unchanged.
set(TIVRA_RESOURCE_DIR ${CMAKE_BINARY_DIR}/resources)
set(tivra_memory_src_root ${CMAKE_SOURCE_DIR}/resources/memory/src)
set(tivra_memory_out ${TIVRA_RESOURCE_DIR}/memory)
file(GLOB_RECURSE tivra_memory_sources CONFIGURE_DEPENDS ${tivra_memory_src_root}/memory/*.py)
list(TRANSFORM tivra_memory_sources REPLACE "^${tivra_memory_src_root}/" "" OUTPUT_VARIABLE tivra_memory_members)

add_custom_command(
  OUTPUT ${tivra_memory_out}/memory-src.tar.gz
         ${tivra_memory_out}/requirements-memory.lock.txt
         ${tivra_memory_out}/tivra-memory-mcp.sh
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tivra_memory_out}
  COMMAND ${CMAKE_COMMAND} -E tar czf ${tivra_memory_out}/memory-src.tar.gz --format=gnutar
          "--mtime=2026-01-01 00:00:00 UTC" -- ${tivra_memory_members}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/resources/memory/requirements-memory.lock.txt
          ${CMAKE_SOURCE_DIR}/resources/memory/tivra-memory-mcp.sh ${tivra_memory_out}/
  WORKING_DIRECTORY ${tivra_memory_src_root}
  DEPENDS ${tivra_memory_sources}
          ${CMAKE_SOURCE_DIR}/resources/memory/requirements-memory.lock.txt
          ${CMAKE_SOURCE_DIR}/resources/memory/tivra-memory-mcp.sh
  COMMENT "Packing the memory server's resources"
  VERBATIM)
add_custom_target(tivra_resources ALL DEPENDS ${tivra_memory_out}/memory-src.tar.gz)
