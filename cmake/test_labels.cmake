# One ctest label per component, taken from the folder a test lives in, so that
# `ctest -L kxterm` runs one component's tests. A folder is its own component unless it
# is listed here; tests that also run under ThreadSanitizer carry the label tsan besides.
set(KX_TEST_COMPONENT_bus platform)
set(KX_TEST_COMPONENT_emulator kxboard)
set(KX_TEST_COMPONENT_linking board)
set(KX_TEST_COMPONENT_runner kxboard)

get_property(_test_dirs DIRECTORY tests PROPERTY SUBDIRECTORIES)
foreach(_dir IN LISTS _test_dirs)
  get_filename_component(_folder ${_dir} NAME)
  if(DEFINED KX_TEST_COMPONENT_${_folder})
    set(_label ${KX_TEST_COMPONENT_${_folder}})
  else()
    set(_label ${_folder})
  endif()
  set_property(DIRECTORY ${_dir} APPEND PROPERTY LABELS ${_label})
endforeach()
