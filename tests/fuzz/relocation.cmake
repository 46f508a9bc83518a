velorum_fuzz(relocation_marker SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_relocation_marker.cpp LIBS velorum_relocation)
