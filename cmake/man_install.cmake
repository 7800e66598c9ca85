# Run by `cmake --install` (install.cmake): installs the man pages built in
# KX_MAN_PAGES, with the documentation's folder they name moved from the configured
# prefix (KX_MAN_DOCDIR) to the one they are installed under, which --prefix may have
# changed since the configure. DESTDIR is applied by file(INSTALL), not named in the page.
if(IS_ABSOLUTE "${KX_DOCDIR}")
  set(_docdir "${KX_DOCDIR}/docs")
else()
  set(_docdir "${CMAKE_INSTALL_PREFIX}/${KX_DOCDIR}/docs")
endif()
if(IS_ABSOLUTE "${KX_MANDIR}")
  set(_mandir "${KX_MANDIR}/man1")
else()
  set(_mandir "${CMAKE_INSTALL_PREFIX}/${KX_MANDIR}/man1")
endif()
file(MAKE_DIRECTORY "${KX_MAN_STAGE}")
set(_staged)
foreach(_page IN LISTS KX_MAN_PAGES)
  file(READ "${_page}" _text)
  string(REPLACE "${KX_MAN_DOCDIR}" "${_docdir}" _text "${_text}")
  get_filename_component(_name "${_page}" NAME)
  file(WRITE "${KX_MAN_STAGE}/${_name}" "${_text}")
  list(APPEND _staged "${KX_MAN_STAGE}/${_name}")
endforeach()
file(INSTALL DESTINATION "${_mandir}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES ${_staged})
