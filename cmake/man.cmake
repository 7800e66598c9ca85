# The programs' man pages (mdoc), made from man/NAME.1.in: the version, the folder of the
# installed documentation, and the environment section the seven board programs share
# (man/environment.mdoc, written once) are filled in.
file(READ ${CMAKE_SOURCE_DIR}/man/environment.mdoc KX_MAN_ENVIRONMENT)
string(STRIP "${KX_MAN_ENVIRONMENT}" KX_MAN_ENVIRONMENT)
set(KX_MAN_DOCDIR ${CMAKE_INSTALL_FULL_DOCDIR}/docs)
set(KX_MAN_PAGES)
foreach(_program IN LISTS KX_PROGRAMS)
  configure_file(${CMAKE_SOURCE_DIR}/man/${_program}.1.in ${CMAKE_BINARY_DIR}/man/${_program}.1
                 @ONLY)
  list(APPEND KX_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${_program}.1)
endforeach()
