velorum_fuzz(controls SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_controls.cpp LIBS velorum_controls)
