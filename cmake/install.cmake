# What `cmake --install` puts where. Two components:
#   programs  the eight programs, their man pages and the documentation
#   dev       the board-access, command and platform libraries (static; the board-access
#             library holds one object per routine, so a program links only the routines
#             it calls), their headers, a CMake package (find_package(KX2400), with
#             kx2400_add_picture_test) and a pkg-config file (kx2400)
# Nothing from tests/, bench/ or fuzz/ is installed.

set(KX_PROGRAMS kxterm kxsend kxreset picload picsave kxsample kxchart kxboard)

include(cmake/man.cmake)
install(TARGETS ${KX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
# kxboard's resolver of the names given to --view, where kxboard looks for it.
install(TARGETS kxboard-resolve RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kx2400
        COMPONENT programs)
# The pages name the installed documentation's folder: written at install time, so that
# they name the prefix given to `cmake --install --prefix`, not the configured one.
install(CODE "set(KX_MAN_PAGES \"${KX_MAN_PAGES}\")
set(KX_MAN_DOCDIR \"${KX_MAN_DOCDIR}\")
set(KX_MAN_STAGE \"${CMAKE_BINARY_DIR}/man/installed\")
set(KX_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
set(KX_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
include(\"${CMAKE_SOURCE_DIR}/cmake/man_install.cmake\")" COMPONENT programs)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
install(DIRECTORY docs DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)

# The libraries. Users' code includes them as the suite's own programs do ("kx.h",
# "kxcmd.h", "platform/dosfile.h"), from a folder of their own under include/.
set(KX_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kx2400)
set_target_properties(kxplatform PROPERTIES EXPORT_NAME platform)
set_target_properties(kxboardlib PROPERTIES EXPORT_NAME board)
set_target_properties(kxcmd PROPERTIES EXPORT_NAME command)
install(TARGETS kxplatform kxboardlib kxcmd EXPORT KX2400Targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${KX_INCLUDEDIR})
install(DIRECTORY lib/platform/include/ lib/board/include/ lib/command/include/
        DESTINATION ${KX_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.h")

include(CMakePackageConfigHelpers)
set(KX_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KX2400)
install(EXPORT KX2400Targets NAMESPACE KX2400:: DESTINATION ${KX_CMAKEDIR} COMPONENT dev)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/KX2400ConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
# The picture tests' function finds the installed kxboard from where it lies itself.
cmake_path(ABSOLUTE_PATH KX_CMAKEDIR BASE_DIRECTORY /prefix OUTPUT_VARIABLE _cmake_abs)
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_BINDIR BASE_DIRECTORY /prefix OUTPUT_VARIABLE _bin_abs)
file(RELATIVE_PATH KX_CMAKE_TO_BIN ${_cmake_abs} ${_bin_abs})
configure_file(cmake/KX2400PictureTest.cmake.in ${CMAKE_BINARY_DIR}/generated/KX2400PictureTest.cmake
               @ONLY)
install(FILES cmake/KX2400Config.cmake ${CMAKE_BINARY_DIR}/generated/KX2400ConfigVersion.cmake
              ${CMAKE_BINARY_DIR}/generated/KX2400PictureTest.cmake
        DESTINATION ${KX_CMAKEDIR} COMPONENT dev)

# The pkg-config file finds its prefix from where it lies, so a tree installed with
# `cmake --install --prefix` or DESTDIR and moved elsewhere still works.
set(_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _up /prefix/${_pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(KX_PC_PREFIX "\${pcfiledir}/${_up}")
endif()
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_LIBDIR BASE_DIRECTORY "\${prefix}" OUTPUT_VARIABLE KX_PC_LIBDIR)
cmake_path(ABSOLUTE_PATH KX_INCLUDEDIR BASE_DIRECTORY "\${prefix}" OUTPUT_VARIABLE KX_PC_INCLUDEDIR)
configure_file(cmake/kx2400.pc.in ${CMAKE_BINARY_DIR}/generated/kx2400.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/kx2400.pc DESTINATION ${_pc_dir} COMPONENT dev)
