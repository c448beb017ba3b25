# Writes the build's version header (OUT) from the project version (VERSION) and, in a git
# checkout (SOURCE), the commit it was built from. The file is rewritten only when that changes,
# so an unchanged build stays unchanged.
set(build "${VERSION}")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE}" describe --always --dirty
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE failed)
  if(NOT failed AND described)
    set(build "${VERSION}-${described}")
  endif()
endif()
set(text "#define BEXLOR_BUILD_VERSION \"${build}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
