# find_package(KX2400): the KX-2400 board-access library (KX2400::board), the command
# library (KX2400::command, which brings the board library) and the platform layer both
# stand on (KX2400::platform). All three are static libraries.
include("${CMAKE_CURRENT_LIST_DIR}/KX2400Targets.cmake")
