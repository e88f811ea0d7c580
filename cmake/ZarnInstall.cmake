# Installing the project's programs.
#
# An installed program finds the installed library through a run path
# relative to its own location ($ORIGIN/../lib for the usual layout), so an
# install into any prefix starts without LD_LIBRARY_PATH. The build tree
# keeps its absolute run path to build/lib.
file(RELATIVE_PATH ZARN_BIN_TO_LIB
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})

# zarn_install_program(TARGET): installs the executable TARGET into the
# binary directory with the relative run path.
function(zarn_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${ZARN_BIN_TO_LIB}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
