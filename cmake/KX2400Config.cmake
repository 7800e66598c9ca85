# find_package(KX2400): the KX-2400 board-access library (KX2400::board), the command
# library (KX2400::command, which brings the board library) and the platform layer both
# stand on (KX2400::platform). All three are static libraries. kx2400_add_picture_test
# adds a test that compares what a program draws on the installed kxboard with a
# reference picture (KX2400PictureTest.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/KX2400Targets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/KX2400PictureTest.cmake")
