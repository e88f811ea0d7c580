# Warnings on for the project's own targets; with ZARN_WERROR (on in the
# test script) any warning fails the build.
option(ZARN_WERROR "Treat warnings as errors" OFF)
function(zarn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${ZARN_WERROR}>:-Werror>)
endfunction()
