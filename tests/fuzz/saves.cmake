# The save library's readers: memory-card images, PSU files and save folders
# on disk (the stored form and plain folders chosen for import).
velorum_fuzz(saves_card SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_saves_card.cpp LIBS velorum_saves)
velorum_fuzz(saves_psu SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_saves_psu.cpp LIBS velorum_saves)
velorum_fuzz(saves_folder SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_saves_folder.cpp LIBS velorum_saves)
