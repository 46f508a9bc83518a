velorum_fuzz(achievements SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_achievements.cpp LIBS velorum_achievements)
