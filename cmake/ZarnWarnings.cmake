# Warnings on for the project's own targets.
function(zarn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
